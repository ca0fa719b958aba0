// The kez commands the cases start, for the cases that start them by other means than the hook
// runners (several at once, or with a bounded wait).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "process/process.hpp"
#include "support/case_record.hpp"
#include "support/hook_runner.hpp"
#include "support/sandbox.hpp"

namespace kez_contract {

// `kez deliver AGENT SENDER`, which reads the text on standard input.
process::Command deliver_command(const support::SandboxHome& home, std::string_view agent,
                                 std::string_view sender);
// A hook as run_hook_check and run_hook_idle start it.
process::Command hook_command(const support::SandboxHome& home, std::string_view hook,
                              std::string_view session_id);

// Delivers `text` followed by a line feed, as a pipe from a shell would.
support::HookRun run_deliver(const support::SandboxHome& home, std::string_view agent,
                             std::string_view sender, std::string_view text);

// A kez process started and fed but not yet collected, so that several run at the same time.
struct StartedRun {
    std::string name;  // the subcommand, for the step messages
    std::optional<process::Child> child;
    std::chrono::steady_clock::time_point started;
    std::optional<support::KezRunRecord> record;  // while a failing case's report may need it
};

// Starts the command and writes all of `input`; a failed start throws StepError("failed to spawn
// NAME: ..."), a failed write StepError with the generic message.
StartedRun start_run(const process::Command& command, std::string_view name,
                     std::string_view input);

struct CollectedRun {
    support::HookRun run;
    bool held_after_exit = false;  // see process::ChildOutput::held_after_exit
};

// Reads both outputs to their ends and waits, as run_cli does; with `after_exit`, outputs still
// held that long after kez itself exited are given up and the leftover process group is killed.
CollectedRun collect_run(StartedRun& started,
                         std::optional<std::chrono::milliseconds> after_exit = std::nullopt);

}  // namespace kez_contract
