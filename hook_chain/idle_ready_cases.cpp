// hook-idle marks the agent idle when the assistant stops; hook-check clears the mark when the
// assistant becomes busy again.
#include "cases.hpp"
#include "support/checks.hpp"
#include "support/files.hpp"
#include "support/kez_commands.hpp"
#include "support/kez_names.hpp"
#include "support/sandbox.hpp"

namespace hook_chain {

using support::absent;
using support::present;
namespace kez = support::kez;

void hook_check_clears_idle_ready(harness::CaseContext& context) {
    const support::SandboxHome home = support::setup_home(context);
    const auto perch = support::create_agent(home, "idle-agent", "test-session-idle-003");

    // As if a previous hook-idle had marked the agent idle.
    support::replace_file(perch / kez::idle_ready, "");
    support::expect_marker(perch, kez::idle_ready, present);

    const support::HookRun r = support::run_hook_check(home, "test-session-idle-003");
    support::expect_exit_0(r);
    support::expect_marker(perch, kez::idle_ready, absent,
                           ".idle-ready should be cleared by hook-check (agent is busy)");
}

void hook_idle_sets_idle_ready(harness::CaseContext& context) {
    const support::SandboxHome home = support::setup_home(context);
    const auto perch = support::create_agent(home, "idle-set-agent", "test-session-idle-004");
    support::expect_marker(perch, kez::idle_ready, absent);

    const support::HookRun r = support::run_hook_idle(home, "test-session-idle-004");
    support::expect_exit_0(r, "hook-idle should always exit 0");
    support::expect_marker(perch, kez::idle_ready, present,
                           ".idle-ready should be set by hook-idle");
}

}  // namespace hook_chain
