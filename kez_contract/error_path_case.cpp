// A hook runs inside the assistant: whatever goes wrong, it must exit 0 (anything else blocks or
// disturbs the assistant) and must not put error text where the assistant reads its output.
#include <filesystem>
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
#include "support/white_space.hpp"

namespace kez_contract {
namespace {

using harness::check;
using harness::check_eq;
using support::is_one_json_document;
namespace kez = support::kez;

constexpr std::string_view agent = "quiet-agent";
constexpr std::string_view session = "test-session-quiet-008";

struct ErrorPath {
    std::string_view when;  // ends each check message
    std::string_view hook_session;
    void (*break_perch)(const support::SandboxPath& perch);
};

const ErrorPath error_paths[] = {
    {"when spool.db is not a database", session,
     [](const support::SandboxPath& perch) {
         support::write_file(perch / kez::spool_file, "this is not a database\n");
         support::replace_file(perch / kez::has_messages, "");
     }},
    {"when no agent holds the session", "test-session-unknown-008",
     [](const support::SandboxPath&) {}},
    {"when info.json is not JSON", session,
     [](const support::SandboxPath& perch) {
         support::write_file(perch / kez::info_file, R"({"kez_id":"quiet-agent","session_id":)");
     }},
};

}  // namespace

void hooks_exit_0_quietly_on_error_paths(harness::CaseContext& context) {
    // The paths are independent, so all their hooks run at once.
    std::vector<support::SandboxHome> homes;
    std::vector<support::KezCall> calls;  // each path's hook-check, then its hook-idle
    for (const ErrorPath& path : error_paths) {
        homes.push_back(support::setup_home(context));
        path.break_perch(support::create_agent(homes.back(), agent, session));
        calls.push_back(support::hook_call(homes.back(), kez::hook_check, path.hook_session));
        calls.push_back(support::hook_call(homes.back(), kez::hook_idle, path.hook_session));
    }

    // Every run is collected before the first check, so a failed check leaves none behind.
    const std::vector<support::CollectedKez> runs = support::run_together(std::move(calls));

    for (std::size_t n = 0; n < std::size(error_paths); ++n) {
        const std::string when(error_paths[n].when);
        const support::HookRun& c = runs[2 * n].run;
        check_eq(c.code, 0, "hook-check should exit 0 " + when + ", stderr: " + c.stderr_text);
        check(support::is_white_space_only(c.stdout_text) || is_one_json_document(c.stdout_bytes),
              "hook-check should print nothing or one JSON document " + when +
                  ", got: " + c.stdout_text);
        const support::HookRun& i = runs[2 * n + 1].run;
        check_eq(i.code, 0, "hook-idle should exit 0 " + when + ", stderr: " + i.stderr_text);
        check(i.stdout_text.empty(),
              "hook-idle should print nothing " + when + ", got: " + i.stdout_text);
    }
}

}  // namespace kez_contract
