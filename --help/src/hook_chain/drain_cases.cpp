// hook-check hands waiting messages to the assistant: with a pending spool row it prints the
// message wrapped for the assistant, marks it delivered and clears .has-messages; with nothing
// waiting it prints nothing but white space.
#include <cstdint>
#include <string>
#include <string_view>

#include "cases.hpp"
#include "harness/check.hpp"
#include "support/files.hpp"
#include "support/kez_commands.hpp"
#include "support/kez_names.hpp"
#include "support/sandbox.hpp"
#include "support/spool.hpp"
#include "support/white_space.hpp"

namespace hook_chain {
namespace {

using harness::check;
using harness::check_eq;
namespace kez = support::kez;

}  // namespace

// The agent exists but nothing is put in its spool, so any visible output would be made up by the
// hook.
void hook_check_no_messages_returns_empty(harness::CaseContext& context) {
    const support::SandboxHome home = support::setup_home(context);
    support::create_agent(home, "empty-agent", "test-session-empty-001");

    // The session id is the one the agent was created with; hook-check is given no agent name.
    const support::HookRun r = support::run_hook_check(home, "test-session-empty-001");
    check_eq(r.code, 0, "hook-check should always exit 0");
    check(support::is_white_space_only(r.stdout_text),
          "hook-check with no messages should produce empty stdout, got: " + r.stdout_text);
}

// Checks both sides of a drain: what the hook prints, then what it leaves behind in the marker
// file and the spool.
void hook_check_drains_pending_message(harness::CaseContext& context) {
    const support::SandboxHome home = support::setup_home(context);
    const auto perch = support::create_agent(home, "msg-agent", "test-session-msg-002");
    support::seed_spool(perch);
    // The marker is put in place by hand, so that its absence further down shows that hook-check
    // removed it.
    support::write_file(perch / kez::has_messages, "");

    const support::HookRun r = support::run_hook_check(home, "test-session-msg-002");
    check_eq(r.code, 0, "hook-check should always exit 0");
    check(contains(r.stdout_text, "hookSpecificOutput"),
          "hook-check should output hookSpecificOutput JSON, got: " + r.stdout_text);
    // This must match the body that seed_spool stores.
    check(contains(r.stdout_text, "Hello from integration test"),
          "hook-check should include message body in output, got: " + r.stdout_text);
    check(contains(r.stdout_text, "kez_messages"),
          "hook-check should wrap messages in kez_messages XML, got: " + r.stdout_text);
    check(!support::path_exists(perch / kez::has_messages),
          ".has-messages sentinel should be cleared after hook-check drain");

    // Read only after the hook has exited, so the counts show its final state.
    const support::SpoolRows rows = support::read_spool_rows(perch);
    // The refusal text serves as both condition and message, and is checked before the counts are
    // relied on.
    check(rows.refused.empty(), rows.refused);
    check_eq(rows.delivered, std::int64_t{1},
             "spool message should be marked delivered after hook-check");
    // Together with the delivered count, this shows that the row changed state and was not
    // duplicated.
    check_eq(rows.pending, std::int64_t{0}, "no pending messages should remain after hook-check");
}

}  // namespace hook_chain
