// The kez commands the cases start, for the cases that start them by other means than the hook
// runners (several at once, or with a bounded wait).
#pragma once

#include <string>
#include <string_view>

#include "process/process.hpp"
#include "support/hook_runner.hpp"
#include "support/sandbox.hpp"

namespace kez_contract {

// `kez deliver AGENT SENDER`, which reads the text on standard input.
process::Command deliver_command(const support::SandboxHome& home, std::string_view agent,
                                 std::string_view sender);
// A hook as run_hook_check and run_hook_idle start it, and the input document they write.
process::Command hook_command(const support::SandboxHome& home, std::string_view hook,
                              std::string_view session_id);
std::string hook_input(std::string_view hook, std::string_view session_id);

// Delivers `text` followed by a line feed, as a pipe from a shell would.
support::HookRun run_deliver(const support::SandboxHome& home, std::string_view agent,
                             std::string_view sender, std::string_view text);

}  // namespace kez_contract
