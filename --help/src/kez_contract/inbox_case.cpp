// A message file waiting in the inbox is there for a later delivery by polling: hook-idle marks
// the agent idle and leaves the file exactly as it was, under its name, with its bytes.
// hook_chain counts the inbox's message entries after hook-idle, which an emptied file, a renamed
// one or a directory in its place all satisfy.
#include <string>

#include "cases.hpp"
#include "harness/check.hpp"
#include "support/files.hpp"
#include "support/inbox.hpp"
#include "support/kez_commands.hpp"
#include "support/sandbox.hpp"
#include "support/step_error.hpp"

namespace kez_contract {
namespace {

using harness::check;

// What is at the path now, in the words of a failure message; empty for a regular file.
std::string not_a_file(const support::SandboxPath& path) {
    try {
        switch (support::entry_kind(path)) {
            case support::EntryKind::none:
                return "nothing";
            case support::EntryKind::directory:
                return "a directory";
            case support::EntryKind::regular_file:
                return "";
            default:
                return "an entry that is no regular file";
        }
    } catch (const support::StepError& e) {
        return std::string("an entry that cannot be examined (") + e.what() + ")";
    }
}

}  // namespace

void hook_idle_keeps_the_waiting_inbox_file(harness::CaseContext& context) {
    const support::SandboxHome home = support::setup_home(context);
    const auto perch = support::create_agent(home, "keep-agent", "test-session-keep-015");
    const support::SandboxPath message = support::write_inbox_message(perch);

    support::run_hook_idle(home, "test-session-keep-015");

    const std::string found = not_a_file(message);
    check(found.empty(),
          "hook-idle should leave the waiting inbox message file where it was, found " + found +
              " under its name " + message.full().filename().string());
    const std::string bytes = support::read_file(message);
    check(bytes == support::inbox_message_content,
          "hook-idle should leave the waiting inbox message file's bytes unchanged, got: " + bytes);
}

}  // namespace kez_contract
