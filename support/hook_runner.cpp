/*
 * Runs the configured CLI as a child process whose home variables point into a sandbox, feeds it
 * input and returns its decoded output and exit code. The two hook functions go through run_hook,
 * which adds the hook's name and the session id to the command from cli_cmd and passes it to
 * run_cli. There the child is spawned, given its input, read to the end and waited for, in that
 * order; process errors at these steps are rethrown as StepError. While case recording is active,
 * failed runs are recorded as well as finished ones.
 */
#include "support/hook_runner.hpp"

#include <chrono>
#include <optional>

#include "support/case_record.hpp"
#include "support/cli_path.hpp"
#include "support/kez_contract.hpp"
#include "support/step_error.hpp"
#include "text/utf8.hpp"

namespace support {
namespace {

HookRun run_hook(const SandboxHome& home, std::string_view hook, std::string_view session_id,
                 const std::string& input) {
    process::Command command = cli_cmd(home);
    command.args.emplace_back(hook);
    command.env.emplace_back(kez::env_session_id, session_id);
    const std::string name(hook);
    return run_cli(command, input, "failed to spawn " + name, "failed to wait on " + name);
}

}  // namespace

std::filesystem::path cli_bin() { return std::filesystem::path(configured_cli_path()); }

process::Command cli_cmd(const SandboxHome& home) {
    const std::string home_path = home.path().string();
    process::Command command;
    command.program = cli_bin().string();
    command.env = {{std::string(kez::env_home), home_path},
                   {std::string(kez::env_user_profile), home_path},
                   {std::string(kez::env_zmt_home), (home.path() / kez::zmt_dir).string()}};
    return command;
}

HookRun run_cli(const process::Command& command, std::string_view input,
                const std::string& spawn_message, const std::string& wait_message) {
    // Kept for the report of a failing case; each return and throw below records it first.
    KezRunRecord record;
    // Asked once, so the beginning and the end of a run agree on whether it is recorded.
    const bool recording = case_recording_active();
    if (recording) {
        record.program = command.program;
        record.args = command.args;
        record.env = command.env;
        record.input = input;
    }
    const auto start = std::chrono::steady_clock::now();
    // Moves the record away, so it may run only once per run, after the last field is filled in.
    const auto finish = [&](std::optional<std::string> error) {
        if (!recording) return;
        record.duration = std::chrono::steady_clock::now() - start;
        record.error = std::move(error);
        record_kez_run(std::move(record));
    };

    std::optional<process::Child> child;
    try {
        child.emplace(process::Child::spawn(command));
    } catch (const process::SpawnError& e) {
        finish("could not start: " + std::string(e.what()));
        throw StepError(spawn_message, e.what());
    }
    process::ChildOutput output;
    try {
        record.input_taken = child->write_input(input);
        // Gives the child its end of input; one that reads to the end would otherwise keep
        // waiting, and read_outputs with it.
        child->close_input();
        output = child->read_outputs();
    } catch (const process::PipeError& e) {
        finish("did not finish: " + std::string(e.what()));
        throw StepError(e.what());
    }
    process::ExitStatus status;
    // The wait comes after the outputs are read, because a child blocked on a full pipe would
    // never exit.
    try {
        status = child->wait();
    } catch (const process::WaitError& e) {
        record.stdout_bytes = output.stdout_bytes;
        record.stderr_bytes = output.stderr_bytes;
        finish("could not wait for it: " + std::string(e.what()));
        throw StepError(wait_message, e.what());
    }
    if (recording) {
        record.code = status.code;
        record.signal = status.signal;
        // Copied, not moved, since the return below decodes the same bytes.
        record.stdout_bytes = output.stdout_bytes;
        record.stderr_bytes = output.stderr_bytes;
    }
    finish(std::nullopt);
    // A non-zero code is no error here and is left to the caller. The signal goes only into the
    // record.
    return {text::decode_utf8_lossy(output.stdout_bytes), text::decode_utf8_lossy(output.stderr_bytes),
            status.code};
}

HookRun run_hook_check(const SandboxHome& home, std::string_view session_id) {
    return run_hook(home, kez::hook_check, session_id, kez::hook_check_input(session_id));
}

HookRun run_hook_idle(const SandboxHome& home, std::string_view session_id) {
    return run_hook(home, kez::hook_idle, session_id, kez::hook_idle_input(session_id));
}

}  // namespace support
