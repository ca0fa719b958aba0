// The whole life of a message on one agent: deliver, then hook-check hands it over, then
// hook-idle marks the agent idle without repeating it.
#include "cases.hpp"
#include "support/checks.hpp"
#include "support/kez_commands.hpp"
#include "support/kez_names.hpp"
#include "support/sandbox.hpp"

namespace hook_chain {

using support::absent;
using support::present;
namespace kez = support::kez;

void full_hook_chain_deliver_check_idle(harness::CaseContext& context) {
    const support::SandboxHome home = support::setup_home(context);
    const auto perch = support::create_agent(home, "chain-agent", "test-session-chain-007");

    // deliver gets no KEZ_SESSION_ID of ours: it names the agent on its command line.
    const support::HookRun d =
        support::run_deliver(home, "chain-agent", "test-sender", "Chain test message");
    support::expect_exit_0(d, "deliver should exit 0, stderr: ", support::Shown::its_stderr);
    support::expect_marker(perch, kez::has_messages, present,
                           ".has-messages should be set after deliver");

    const support::HookRun c = support::run_hook_check(home, "test-session-chain-007");
    support::expect_exit_0(c);
    support::expect_output_contains(c, "Chain test message",
                                    "hook-check should output the delivered message, got: ");
    support::expect_marker(perch, kez::has_messages, absent);
    support::expect_marker(perch, kez::idle_ready, absent);

    const support::HookRun i = support::run_hook_idle(home, "test-session-chain-007");
    support::expect_exit_0(i);
    support::expect_output_lacks(i, "Chain test message",
                                 "hook-idle should NOT re-output already drained messages");
    support::expect_marker(perch, kez::idle_ready, present,
                           ".idle-ready should be set after hook-idle");
}

}  // namespace hook_chain
