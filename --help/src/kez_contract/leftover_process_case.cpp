// Every kez invocation must end by itself and leave nothing running that holds its standard
// output or error: the assistant reads a hook's output to its end, so a leftover process stalls
// the assistant for as long as it lives. hook_chain waits for such a process without limit (and
// passes once it lets go); here the wait after kez's exit is bounded, and holding on fails.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "cases.hpp"
#include "harness/check.hpp"
#include "support/kez_commands.hpp"
#include "support/kez_names.hpp"
#include "support/sandbox.hpp"

namespace kez_contract {
namespace {

using harness::check;
namespace kez = support::kez;

// Plenty for a process that merely exits after kez; a leftover process is stopped after that.
constexpr std::chrono::seconds hold_limit{3};

}  // namespace

void no_process_outlives_kez_holding_its_output(harness::CaseContext& context) {
    const support::SandboxHome home = support::setup_home(context);
    support::create_agent(home, "leftover-agent", "test-session-leftover-013");
    const std::string session = "test-session-leftover-013";

    // Independent of each other, so they run at once; each is collected before any check.
    const std::vector<support::KezCall> calls = {
        support::deliver_call(home, "leftover-agent", "leftover-sender", "leftover test message"),
        support::hook_call(home, kez::hook_check, session),
        support::hook_call(home, kez::hook_idle, session)};
    const std::vector<support::CollectedKez> runs = support::run_together(calls, hold_limit);

    for (std::size_t n = 0; n < runs.size(); ++n) {
        check(!runs[n].held_after_exit,
              calls[n].name() +
                  " should leave no process holding its output once it exits, but a "
                  "leftover process still held it " +
                  std::to_string(hold_limit.count()) + " s later");
    }
}

}  // namespace kez_contract
