// The whole life of a message on one agent: deliver, then hook-check hands it over, then
// hook-idle marks the agent idle without repeating it.
#include <string>

#include "cases.hpp"
#include "harness/check.hpp"
#include "support/files.hpp"
#include "support/kez_commands.hpp"
#include "support/kez_names.hpp"
#include "support/sandbox.hpp"

namespace hook_chain {

using harness::check;
using harness::check_eq;
using harness::check_that;
namespace kez = support::kez;

void full_hook_chain_deliver_check_idle(harness::CaseContext& context) {
    const support::SandboxHome home = support::setup_home(context);
    const auto perch = support::create_agent(home, "chain-agent", "test-session-chain-007");

    // deliver gets no KEZ_SESSION_ID of ours: it names the agent on its command line.
    const support::HookRun d =
        support::run_deliver(home, "chain-agent", "test-sender", "Chain test message");
    check_eq(d.code, 0, "deliver should exit 0, stderr: " + d.stderr_text);
    check(support::path_exists(perch / kez::has_messages),
          ".has-messages should be set after deliver");

    const support::HookRun c = support::run_hook_check(home, "test-session-chain-007");
    check_eq(c.code, 0);
    check(contains(c.stdout_text, "Chain test message"),
          "hook-check should output the delivered message, got: " + c.stdout_text);
    check_that(!support::path_exists(perch / kez::has_messages),
               R"(!perch.join(".has-messages").exists())");
    check_that(!support::path_exists(perch / kez::idle_ready),
               R"(!perch.join(".idle-ready").exists())");

    const support::HookRun i = support::run_hook_idle(home, "test-session-chain-007");
    check_eq(i.code, 0);
    check(!contains(i.stdout_text, "Chain test message"),
          "hook-idle should NOT re-output already drained messages");
    check(support::path_exists(perch / kez::idle_ready),
          ".idle-ready should be set after hook-idle");
}

}  // namespace hook_chain
