#include "kez_contract/commands.hpp"

#include "support/kez_contract.hpp"
#include "support/step_error.hpp"
#include "support/utf8.hpp"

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

StartedRun start_run(const process::Command& command, std::string_view name,
                     std::string_view input) {
    std::optional<process::Child> child;
    try {
        child.emplace(process::Child::spawn(command));
    } catch (const process::SpawnError& e) {
        throw support::StepError("failed to spawn " + std::string(name), e.what());
    }
    try {
        child->write_input(input);
        child->close_input();
    } catch (const process::PipeError& e) {
        throw support::StepError(e.what());
    }
    return {std::string(name), std::move(*child)};
}

CollectedRun collect_run(StartedRun& started, std::optional<std::chrono::milliseconds> after_exit) {
    process::ChildOutput output;
    try {
        output = started.child.read_outputs(after_exit);
    } catch (const process::PipeError& e) {
        throw support::StepError(e.what());
    }
    process::ExitStatus status;
    try {
        status = started.child.wait();
    } catch (const process::WaitError& e) {
        throw support::StepError("failed to wait on " + started.name, e.what());
    }
    return {{support::decode_utf8_lossy(output.stdout_bytes),
             support::decode_utf8_lossy(output.stderr_bytes), status.code},
            output.held_after_exit};
}

}  // namespace kez_contract
