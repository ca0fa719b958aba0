/*
 * Builds each kez run as data, then hands it to run_kez. A call starts from cli_cmd, which ties
 * the child to one sandbox home through its environment, confinement and process scope. hook_call
 * and deliver_call add the arguments, the input and the failure texts, and the run_ functions
 * start the result at once.
 */
#include "support/kez_commands.hpp"

#include "support/cli_path.hpp"
#include "support/kez_confinement.hpp"
#include "support/kez_names.hpp"

namespace support {
namespace {

HookRun run_hook(const SandboxHome& home, std::string_view hook, std::string_view session_id) {
    return run_kez(hook_call(home, hook, session_id));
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
    // A temporary directory of its own, inside what it may write: the suite's is shared with
    // every other case's sandbox.
    for (const std::string_view name : kez::env_temporary) {
        command.env.emplace_back(name, (home.path() / kez::tmp_dir).string());
    }
    command.confinement = kez_confinement(home);
    // The scope is borrowed, so the home must still hold it when the command starts.
    // Move-constructing another home from this one keeps the address good, since the scope sits
    // behind a unique_ptr.
    command.scope = &home.processes();
    return command;
}

KezCall hook_call(const SandboxHome& home, std::string_view hook, std::string_view session_id) {
    KezCall call{cli_cmd(home), "", "", "", home.context()};
    call.command.args = {std::string(hook)};
    // The variable and the input document below take the same id, so the two agree.
    call.command.env.emplace_back(kez::env_session_id, session_id);
    // Any name but hook-idle gets the hook-check document; a third hook would need its own branch.
    call.input = hook == kez::hook_idle ? kez::hook_idle_input(session_id)
                                        : kez::hook_check_input(session_id);
    const std::string name(hook);
    call.spawn_message = "failed to spawn " + name;
    call.wait_message = "failed to wait on " + name;
    return call;
}

KezCall deliver_call(const SandboxHome& home, std::string_view agent, std::string_view sender,
                     std::string_view text, InputEnd end) {
    // With line_feed "hi" becomes "hi\n", and a text already ending in a line feed gets a second
    // one.
    KezCall call{cli_cmd(home), std::string(text) + (end == InputEnd::line_feed ? "\n" : ""),
                 "deliver failed", "deliver failed", home.context()};
    call.command.args = {std::string(kez::deliver), std::string(agent), std::string(sender)};
    return call;
}

HookRun run_hook_check(const SandboxHome& home, std::string_view session_id) {
    return run_hook(home, kez::hook_check, session_id);
}

HookRun run_hook_idle(const SandboxHome& home, std::string_view session_id) {
    return run_hook(home, kez::hook_idle, session_id);
}

HookRun run_deliver(const SandboxHome& home, std::string_view agent, std::string_view sender,
                    std::string_view text) {
    return run_kez(deliver_call(home, agent, sender, text));
}

}  // namespace support
