// hook-check finds the agent of the session it runs for and records the answer in the session
// cache beside the perches.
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

// Starts without a cache, runs hook-check once, then looks for both halves of the mapping in the
// file.
void session_cache_populated_on_lookup(harness::CaseContext& context) {
    const support::SandboxHome home = support::setup_home(context);
    support::create_agent(home, "cache-agent", "test-session-cache-006");
    const auto cache = support::data_root(home) / support::kez::session_cache;
    // Without this check, a cache left by the setup would let the test pass even if hook-check
    // wrote nothing.
    check(!support::path_exists(cache), "session cache should not pre-exist");

    const support::HookRun r = support::run_hook_check(home, "test-session-cache-006");
    check_eq(r.code, 0);
    check(support::path_exists(cache), "session cache should be populated after hook-check lookup");

    // Read only once the file is known to exist. The two checks below look for the names anywhere
    // in the text, so they do not depend on the cache's format.
    const std::string text = support::read_utf8_file(cache);
    check(contains(text, "test-session-cache-006"),
          "session cache should contain the session_id, got: " + text);
    check(contains(text, "cache-agent"),
          "session cache should map session_id to kez_id, got: " + text);
}

}  // namespace hook_chain
