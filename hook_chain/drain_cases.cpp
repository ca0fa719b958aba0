// hook-check hands waiting messages to the assistant: with a pending spool row it prints the
// message wrapped for the assistant, marks it delivered and clears .has-messages; with nothing
// waiting it prints nothing but white space.
#include <cstdint>

#include "cases.hpp"
#include "harness/check.hpp"
#include "support/checks.hpp"
#include "support/files.hpp"
#include "support/kez_commands.hpp"
#include "support/kez_names.hpp"
#include "support/sandbox.hpp"
#include "support/spool.hpp"

namespace hook_chain {
namespace {

using harness::check;
using harness::check_eq;
using support::absent;
namespace kez = support::kez;

}  // namespace

// Exit 0 alone proves little, since hook_check returns 0 on its error paths too; the case rests on
// the output as well.
void hook_check_no_messages_returns_empty(harness::CaseContext& context) {
    const support::SandboxHome home = support::setup_home(context);
    support::create_agent(home, "empty-agent", "test-session-empty-001");

    const support::HookRun r = support::run_hook_check(home, "test-session-empty-001");
    support::expect_exit_0(r, "hook-check should always exit 0");
    // The hook writes its JSON only when it has something to hand over, so even an empty
    // kez_messages wrapper would fail this check.
    support::expect_white_space_output(
        r, "hook-check with no messages should produce empty stdout, got: ");
}

void hook_check_drains_pending_message(harness::CaseContext& context) {
    const support::SandboxHome home = support::setup_home(context);
    const auto perch = support::create_agent(home, "msg-agent", "test-session-msg-002");
    support::seed_spool(perch);
    // Deliver leaves this marker after storing a message. Here it is created by hand, so that its
    // absence later shows that hook-check removed it.
    support::replace_file(perch / kez::has_messages, "");

    const support::HookRun r = support::run_hook_check(home, "test-session-msg-002");
    support::expect_exit_0(r, "hook-check should always exit 0");
    support::expect_output_contains(r, "hookSpecificOutput",
                                    "hook-check should output hookSpecificOutput JSON, got: ");
    support::expect_output_contains(r, "Hello from integration test",
                                    "hook-check should include message body in output, got: ");
    support::expect_output_contains(r, "kez_messages",
                                    "hook-check should wrap messages in kez_messages XML, got: ");
    // Hook-check removes the marker only after its output was written, and sets it again if it
    // finds a row still pending, so this also covers the second look at the spool.
    support::expect_marker(perch, kez::has_messages, absent,
                           ".has-messages sentinel should be cleared after hook-check drain");

    const support::SpoolRows rows = support::read_spool_rows(perch);
    // A non-empty refused fails the case with that text as the message, ahead of the comparisons
    // of the counts.
    check(rows.refused.empty(), rows.refused);
    // The two counts belong together: a row deleted instead of marked would give 0 delivered and 0
    // pending, and a row left alone 0 and 1.
    check_eq(rows.delivered, std::int64_t{1},
             "spool message should be marked delivered after hook-check");
    check_eq(rows.pending, std::int64_t{0}, "no pending messages should remain after hook-check");
}

}  // namespace hook_chain
