// A message reaches the assistant exactly once: hook-check hands it over, records that in the
// spool, and never hands it over again; several delivered texts all arrive, each once, in the
// order they were delivered.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cases.hpp"
#include "harness/check.hpp"
#include "support/files.hpp"
#include "support/hook_output.hpp"
#include "support/kez_commands.hpp"
#include "support/kez_names.hpp"
#include "support/sandbox.hpp"
#include "support/spool.hpp"
#include "support/step_error.hpp"
#include "support/white_space.hpp"
#include "text/lines.hpp"

namespace kez_contract {
namespace {

using harness::check;
using harness::check_eq;
using support::context_read_leniently;
using text::count_occurrences;
namespace kez = support::kez;

// Each text occurs exactly once in the context, and they occur in the given order.
bool each_once_in_order(std::string_view context, const std::vector<std::string>& texts) {
    std::size_t previous = 0;
    for (const std::string& text : texts) {
        const std::size_t at = context.find(text);
        if (at == std::string_view::npos || at < previous ||
            count_occurrences(context, text) != 1) {
            return false;
        }
        previous = at + text.size();
    }
    return true;
}

}  // namespace

void hook_check_hands_each_message_over_once(harness::CaseContext& context) {
    const support::SandboxHome home = support::setup_home(context);
    const auto perch = support::create_agent(home, "once-agent", "test-session-once-009");
    support::seed_spool(perch);
    support::replace_file(perch / kez::has_messages, "");

    support::run_hook_check(home, "test-session-once-009");
    const support::HookRun again = support::run_hook_check(home, "test-session-once-009");
    check(support::is_white_space_only(again.stdout_text),
          "hook-check should not hand a message over again on a later call, got: " +
              again.stdout_text);

    // The suite seeded this spool, so its row is the suite's to read. What kez did to the file is
    // a finding about kez, reported as the rule it breaks, not as a step that could not be done;
    // and reading never creates a spool. A link in its place is there, and refused as a link.
    check(support::spool_file_exists(perch),
          "spool.db should keep the handed-over message as delivered after a second hook-check, "
          "but spool.db is gone");
    support::SpoolRows rows;
    std::optional<std::string> unreadable;
    try {
        rows = support::read_spool_rows(perch);
    } catch (const support::StepError& e) {
        unreadable = e.what();
    }
    check(rows.refused.empty(), rows.refused);
    check(!unreadable,
          "spool.db should keep the handed-over message as delivered after a second hook-check, "
          "but reading it failed: " +
              unreadable.value_or(""));
    check_eq(rows.pending, std::int64_t{0},
             "spool.db should hold no pending message after a second hook-check");
    check_eq(rows.delivered, std::int64_t{1},
             "spool.db should keep the handed-over message as delivered after a second hook-check");
}

void delivered_texts_arrive_once_in_order(harness::CaseContext& context) {
    const support::SandboxHome home = support::setup_home(context);
    support::create_agent(home, "order-agent", "test-session-order-010");
    // The middle text spans two lines: a deliver that reads only a line loses the rest.
    const std::vector<std::string> texts = {"first message", "second message\nspans two lines",
                                            "third message"};
    for (const std::string& text : texts) {
        const support::HookRun d = support::run_deliver(home, "order-agent", "order-sender", text);
        check_eq(d.code, 0, "deliver should exit 0, stderr: " + d.stderr_text);
    }

    const support::HookRun first = support::run_hook_check(home, "test-session-order-010");
    const std::string additional = context_read_leniently(first.stdout_text).value_or("");
    check(each_once_in_order(additional, texts),
          "hook-check should hand over each delivered text once, in delivery order, got: " +
              first.stdout_text);

    const support::HookRun again = support::run_hook_check(home, "test-session-order-010");
    check(support::is_white_space_only(again.stdout_text),
          "hook-check should hand nothing over again after the delivered texts, got: " +
              again.stdout_text);
}

}  // namespace kez_contract
