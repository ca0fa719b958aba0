// hook-check hands waiting messages to the assistant: with a pending spool row it prints the
// message wrapped for the assistant, marks it delivered and clears .has-messages; with nothing
// waiting it prints nothing but white space.
#include <cstdint>
#include <string>
#include <string_view>

#include "harness/check.hpp"
#include "hook_chain/cases.hpp"
#include "support/files.hpp"
#include "support/hook_runner.hpp"
#include "support/kez_contract.hpp"
#include "support/sandbox.hpp"
#include "support/spool.hpp"

namespace hook_chain {
namespace {

using harness::check;
using harness::check_eq;
namespace kez = support::kez;

// Code points with the Unicode White_Space property, as UTF-8.
constexpr std::string_view white_space[] = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",      // U+0085
    "\xC2\xA0",      // U+00A0
    "\xE1\x9A\x80",  // U+1680
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
    "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",  // U+2000-200A
    "\xE2\x80\xA8", "\xE2\x80\xA9",  // U+2028, U+2029
    "\xE2\x80\xAF",                  // U+202F
    "\xE2\x81\x9F",                  // U+205F
    "\xE3\x80\x80",                  // U+3000
};

std::size_t white_space_prefix(std::string_view text) {
    for (const std::string_view ws : white_space) {
        if (text.starts_with(ws)) return ws.size();
    }
    return 0;
}

std::size_t white_space_suffix(std::string_view text) {
    for (const std::string_view ws : white_space) {
        if (text.ends_with(ws)) return ws.size();
    }
    return 0;
}

std::string_view trim_white_space(std::string_view text) {
    while (const std::size_t n = white_space_prefix(text)) text.remove_prefix(n);
    while (const std::size_t n = white_space_suffix(text)) text.remove_suffix(n);
    return text;
}

}  // namespace

void hook_check_no_messages_returns_empty() {
    const support::SandboxHome home = support::setup_home();
    support::create_agent(home, "empty-agent", "test-session-empty-001");

    const support::HookRun r = support::run_hook_check(home, "test-session-empty-001");
    check_eq(r.code, 0, "hook-check should always exit 0");
    check(trim_white_space(r.stdout_text).empty(),
          "hook-check with no messages should produce empty stdout, got: " + r.stdout_text);
}

void hook_check_drains_pending_message() {
    const support::SandboxHome home = support::setup_home();
    const auto perch = support::create_agent(home, "msg-agent", "test-session-msg-002");
    support::seed_spool(perch);
    support::write_file(perch / kez::has_messages, "");

    const support::HookRun r = support::run_hook_check(home, "test-session-msg-002");
    check_eq(r.code, 0, "hook-check should always exit 0");
    check(contains(r.stdout_text, "hookSpecificOutput"),
          "hook-check should output hookSpecificOutput JSON, got: " + r.stdout_text);
    check(contains(r.stdout_text, "Hello from integration test"),
          "hook-check should include message body in output, got: " + r.stdout_text);
    check(contains(r.stdout_text, "kez_messages"),
          "hook-check should wrap messages in kez_messages XML, got: " + r.stdout_text);
    check(!support::path_exists(perch / kez::has_messages),
          ".has-messages sentinel should be cleared after hook-check drain");

    const support::SpoolConnection spool(perch);
    check_eq(support::count_delivered(spool), std::int64_t{1},
             "spool message should be marked delivered after hook-check");
    check_eq(support::count_pending(spool), std::int64_t{0},
             "no pending messages should remain after hook-check");
}

}  // namespace hook_chain
