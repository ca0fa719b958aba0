/*
 * Builds kez command lines and runs them, either in one call through run_cli or in two halves that
 * let several processes overlap. start_run spawns the process and feeds it, and collect_run later
 * takes its outputs and exit status, so each started run goes to collect_run once. A StartedRun
 * carries the child and an optional report record between the halves; process errors leave both as
 * StepError, after the record has been filed.
 */
#include "commands.hpp"

#include "support/case_record.hpp"
#include "support/kez_contract.hpp"
#include "support/step_error.hpp"
#include "text/utf8.hpp"

namespace kez_contract {

namespace kez = support::kez;

process::Command deliver_command(const support::SandboxHome& home, std::string_view agent,
                                 std::string_view sender) {
    process::Command command = support::cli_cmd(home);
    command.args = {std::string(kez::deliver), std::string(agent), std::string(sender)};
    return command;
}

process::Command hook_command(const support::SandboxHome& home, std::string_view hook,
                              std::string_view session_id) {
    // The session id is appended to whatever environment cli_cmd has already set up.
    process::Command command = support::cli_cmd(home);
    command.args = {std::string(hook)};
    command.env.emplace_back(kez::env_session_id, session_id);
    return command;
}

support::HookRun run_deliver(const support::SandboxHome& home, std::string_view agent,
                             std::string_view sender, std::string_view text) {
    return support::run_cli(deliver_command(home, agent, sender), std::string(text) + "\n",
                            "deliver failed", "deliver failed");
}

namespace {

// Files the record at most once. Moving from the optional's value leaves the optional engaged, so
// the reset is what turns a later call into a no-op. The duration runs from just before the spawn
// until this call.
void record(StartedRun& run, std::optional<std::string> error) {
    if (!run.record) return;
    run.record->duration = std::chrono::steady_clock::now() - run.started;
    run.record->error = std::move(error);
    support::record_kez_run(std::move(*run.record));
    run.record.reset();
}

}  // namespace

StartedRun start_run(const process::Command& command, std::string_view name,
                     std::string_view input) {
    // Kept for the report of a failing case, as run_cli keeps its runs.
    StartedRun run{std::string(name), std::nullopt, std::chrono::steady_clock::now(), std::nullopt};
    // Filled in before the spawn, so that a failed start is still reported with its arguments and
    // input.
    if (support::case_recording_active()) {
        run.record.emplace();
        run.record->program = command.program;
        run.record->args = command.args;
        run.record->env = command.env;
        run.record->input = input;
    }
    try {
        run.child.emplace(process::Child::spawn(command));
    } catch (const process::SpawnError& e) {
        record(run, "could not start: " + std::string(e.what()));
        throw support::StepError("failed to spawn " + run.name, e.what());
    }
    try {
        const std::size_t taken = run.child->write_input(input);
        if (run.record) run.record->input_taken = taken;
        // Closing the pipe signals end of input; a child that reads to the end would otherwise
        // keep waiting.
        run.child->close_input();
    } catch (const process::PipeError& e) {
        record(run, e.what());
        throw support::StepError(e.what());
    }
    // On success the record is still open here; collect_run completes and files it.
    return run;
}

CollectedRun collect_run(StartedRun& run, std::optional<std::chrono::milliseconds> after_exit) {
    process::ChildOutput output;
    try {
        // Outputs are read before the wait, because a child blocked on a full pipe would never
        // exit.
        output = run.child->read_outputs(after_exit);
    } catch (const process::PipeError& e) {
        record(run, e.what());
        throw support::StepError(e.what());
    }
    // Stored before the wait, so that a failed wait is still reported with what the process wrote.
    if (run.record) {
        run.record->stdout_bytes = output.stdout_bytes;
        run.record->stderr_bytes = output.stderr_bytes;
    }
    process::ExitStatus status;
    try {
        status = run.child->wait();
    } catch (const process::WaitError& e) {
        record(run, "could not wait for it: " + std::string(e.what()));
        throw support::StepError("failed to wait on " + run.name, e.what());
    }
    if (run.record) {
        run.record->code = status.code;
        run.record->signal = status.signal;
    }
    record(run, std::nullopt);
    // The returned texts are decoded lossily, so checks on exact bytes cannot rely on them; the
    // record keeps the raw bytes.
    return {{text::decode_utf8_lossy(output.stdout_bytes),
             text::decode_utf8_lossy(output.stderr_bytes), status.code},
            output.held_after_exit};
}

}  // namespace kez_contract
