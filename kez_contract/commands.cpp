#include "kez_contract/commands.hpp"

#include "support/kez_contract.hpp"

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

std::string hook_input(std::string_view hook, std::string_view session_id) {
    return hook == kez::hook_idle ? kez::hook_idle_input(session_id)
                                  : kez::hook_check_input(session_id);
}

support::HookRun run_deliver(const support::SandboxHome& home, std::string_view agent,
                             std::string_view sender, std::string_view text) {
    return support::run_cli(deliver_command(home, agent, sender), std::string(text) + "\n",
                            "deliver failed", "deliver failed");
}

}  // namespace kez_contract
