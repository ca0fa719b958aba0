// hook-check finds the agent of the session it runs for and records the answer in the session
// cache beside the perches.
#include <string>

#include "cases.hpp"
#include "support/checks.hpp"
#include "support/files.hpp"
#include "support/kez_commands.hpp"
#include "support/kez_names.hpp"
#include "support/sandbox.hpp"

namespace hook_chain {

using support::absent;
using support::present;

void session_cache_populated_on_lookup(harness::CaseContext& context) {
    const support::SandboxHome home = support::setup_home(context);
    // The returned perch is not needed: the cache lies directly under the data root, not inside an
    // agent's directory.
    support::create_agent(home, "cache-agent", "test-session-cache-006");
    const auto cache = support::data_root(home) / support::kez::session_cache;
    // Checked before the hook runs, so that the file found afterwards can only come from the
    // lookup and not from the setup.
    support::expect_entry(cache, absent, "session cache should not pre-exist");

    const support::HookRun r = support::run_hook_check(home, "test-session-cache-006");
    support::expect_exit_0(r);
    support::expect_entry(cache, present,
                          "session cache should be populated after hook-check lookup");

    const std::string text = support::read_utf8_file(cache);
    // Both checks search the whole text for a substring, so they hold whatever layout the cache
    // uses, as long as the session id and the agent's name appear in it unaltered.
    support::expect_contains(text, "test-session-cache-006",
                             "session cache should contain the session_id, got: ");
    support::expect_contains(text, "cache-agent",
                             "session cache should map session_id to kez_id, got: ");
}

}  // namespace hook_chain
