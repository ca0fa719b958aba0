/*
 * Checks on sandbox entries and on the results of hook runs, which report through the harness when
 * they do not hold. The caller's source location is handed on throughout, so a failure points at
 * the test and not at this code. Several checks append the text they found to the message, so
 * messages should end in a way that lets it follow.
 */
#include "support/checks.hpp"

#include <string>

#include "harness/check.hpp"
#include "support/files.hpp"
#include "support/white_space.hpp"

namespace support {
namespace {

[[noreturn]] void fail_showing(std::string_view message, std::string_view found,
                               std::source_location where) {
    std::string text(message);
    text += found;
    harness::fail(std::move(text), where);
}

}  // namespace

void expect_marker(const SandboxPath& perch, std::string_view name, Presence expected,
                   std::string_view message, std::source_location where) {
    // Compares two truth values: an entry that exists passes for present, and a missing one passes
    // for any other expected value.
    if (entry_exists(perch / name) == (expected == present)) return;
    if (!message.empty()) harness::fail(std::string(message), where);
    // Without a message the failure shows a condition instead, such as !perch.join("x").exists()
    // when the marker should have been absent.
    const std::string condition = std::string(expected == present ? "" : "!") + "perch.join(\"" +
                                  std::string(name) + "\").exists()";
    harness::check_that(false, condition, where);
}

void expect_entry(const SandboxPath& path, Presence expected, std::string_view message,
                  std::source_location where) {
    if (entry_exists(path) != (expected == present)) harness::fail(std::string(message), where);
}

void expect_exit_0(const HookRun& run, std::string_view message, Shown shown,
                   std::source_location where) {
    if (run.code == 0) return;
    std::string text(message);
    // The child's stderr joins the message only when the caller asked for it.
    if (shown == Shown::its_stderr) text += run.stderr_text;
    harness::check_eq(run.code, 0, text, where);
}

void expect_contains(std::string_view text, std::string_view needle, std::string_view message,
                     std::source_location where) {
    // An empty needle is found in any text, so it passes here, while expect_output_lacks fails on
    // it.
    if (text.find(needle) == std::string_view::npos) fail_showing(message, text, where);
}

void expect_output_contains(const HookRun& run, std::string_view needle, std::string_view message,
                            std::source_location where) {
    expect_contains(run.stdout_text, needle, message, where);
}

void expect_output_lacks(const HookRun& run, std::string_view needle, std::string_view message,
                         std::source_location where) {
    // Reports the message alone, without the output that held the needle.
    if (run.stdout_text.find(needle) != std::string::npos) {
        harness::fail(std::string(message), where);
    }
}

void expect_white_space_output(const HookRun& run, std::string_view message,
                               std::source_location where) {
    if (!is_white_space_only(run.stdout_text)) fail_showing(message, run.stdout_text, where);
}

void expect_no_output(const HookRun& run, std::string_view message, std::source_location where) {
    if (!run.stdout_text.empty()) fail_showing(message, run.stdout_text, where);
}

}  // namespace support
