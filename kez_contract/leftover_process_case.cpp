// Every kez invocation must end by itself and leave nothing running that holds its standard
// output or error: the assistant reads a hook's output to its end, so a leftover process stalls
// the assistant for as long as it lives. hook_chain waits for such a process without limit (and
// passes once it lets go); here the wait after kez's exit is bounded, and holding on fails.
#include <chrono>
#include <string>
#include <string_view>

#include "harness/check.hpp"
#include "kez_contract/cases.hpp"
#include "kez_contract/commands.hpp"
#include "support/kez_contract.hpp"
#include "support/sandbox.hpp"

namespace kez_contract {
namespace {

using harness::check;
namespace kez = support::kez;

// Plenty for a process that merely exits after kez; a leftover process is stopped after that.
constexpr std::chrono::seconds hold_limit{3};

void run_and_expect_no_leftover(const process::Command& command, std::string_view name,
                                std::string_view input) {
    StartedRun started = start_run(command, name, input);
    const CollectedRun collected = collect_run(started, hold_limit);
    check(!collected.held_after_exit,
          std::string(name) +
              " should leave no process holding its output once it exits, but a leftover process "
              "still held it " +
              std::to_string(hold_limit.count()) + " s later");
}

}  // namespace

void no_process_outlives_kez_holding_its_output() {
    const support::SandboxHome home = support::setup_home();
    support::create_agent(home, "leftover-agent", "test-session-leftover-013");

    run_and_expect_no_leftover(deliver_command(home, "leftover-agent", "leftover-sender"),
                               kez::deliver, "leftover test message\n");
    run_and_expect_no_leftover(hook_command(home, kez::hook_check, "test-session-leftover-013"),
                               kez::hook_check, kez::hook_check_input("test-session-leftover-013"));
    run_and_expect_no_leftover(hook_command(home, kez::hook_idle, "test-session-leftover-013"),
                               kez::hook_idle, kez::hook_idle_input("test-session-leftover-013"));
}

}  // namespace kez_contract
