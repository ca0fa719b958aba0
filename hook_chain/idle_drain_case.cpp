// hook-idle runs for the Stop event, which has no hook-specific output: it prints nothing, and a
// message that arrived late in the inbox stays there for a later delivery by polling.
#include <cstdint>
#include <string>
#include <string_view>

#include "cases.hpp"
#include "harness/check.hpp"
#include "support/checks.hpp"
#include "support/files.hpp"
#include "support/inbox.hpp"
#include "support/kez_commands.hpp"
#include "support/kez_names.hpp"
#include "support/sandbox.hpp"

namespace hook_chain {
namespace {

using harness::check_eq;

// The part of a name after its last dot; a name whose only dot leads it (".msg") has none.
bool has_msg_extension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "msg";
}

// Entries of any kind whose name has the extension "msg".
std::int64_t count_msg_entries(const support::SandboxPath& dir) {
    std::int64_t count = 0;
    for (const std::string& name : support::list_directory(dir)) {
        if (has_msg_extension(name)) ++count;
    }
    return count;
}

}  // namespace

void hook_idle_leaves_messages_for_poll(harness::CaseContext& context) {
    const support::SandboxHome home = support::setup_home(context);
    const auto perch =
        support::create_agent(home, "idle-drain-agent", "test-session-idle-drain-005");
    support::write_inbox_message(perch);

    const support::HookRun r = support::run_hook_idle(home, "test-session-idle-drain-005");
    support::expect_exit_0(r);
    support::expect_no_output(
        r, "hook-idle should produce no stdout (Stop has no hookSpecificOutput), got: ");
    check_eq(count_msg_entries(perch / support::kez::inbox_dir), std::int64_t{1},
             "inbox message should remain for poll to deliver");
    support::expect_marker(perch, support::kez::idle_ready, support::present,
                           ".idle-ready should be set after hook-idle completes");
}

}  // namespace hook_chain
