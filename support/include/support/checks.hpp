// Checks named after what they look at, for case bodies: each builds its failure message only when
// it fails, and reports at the line of the case that called it. A check that shows what it found
// puts it right after the message, which then ends in words like "got: ".
#pragma once

#include <source_location>
#include <string_view>

#include "support/kez_run.hpp"
#include "support/sandbox_path.hpp"

namespace support {

enum class Presence { absent, present };
inline constexpr Presence absent = Presence::absent;
inline constexpr Presence present = Presence::present;

// The entry at perch / name is there or not, as kez's contract says an entry exists (a link that
// leads nowhere is none; see entry_exists). Fails with `message`, or, without one, with the
// condition as the scenario words it: "assertion failed: !perch.join(".idle-ready").exists()".
void expect_marker(const SandboxPath& perch, std::string_view name, Presence expected,
                   std::string_view message = {},
                   std::source_location where = std::source_location::current());
// The same for any entry of the sandbox; fails with `message`.
void expect_entry(const SandboxPath& path, Presence expected, std::string_view message,
                  std::source_location where = std::source_location::current());

// Whether the run's standard error follows the message of a failed exit check.
enum class Shown { nothing, its_stderr };
// The run exited 0; a failure shows the message (with standard error, if asked), the code found
// and 0.
void expect_exit_0(const HookRun& run, std::string_view message = {}, Shown shown = Shown::nothing,
                   std::source_location where = std::source_location::current());

// `text` holds `needle`; a failure shows the message followed by the whole text.
void expect_contains(std::string_view text, std::string_view needle, std::string_view message,
                     std::source_location where = std::source_location::current());
// The run's standard output holds `needle`; a failure shows the message followed by the output.
void expect_output_contains(const HookRun& run, std::string_view needle, std::string_view message,
                            std::source_location where = std::source_location::current());
// The run's standard output does not hold `needle`; a failure shows the message alone.
void expect_output_lacks(const HookRun& run, std::string_view needle, std::string_view message,
                         std::source_location where = std::source_location::current());
// The run printed only white space (see white_space.hpp), or nothing; a failure shows the message
// followed by the output.
void expect_white_space_output(const HookRun& run, std::string_view message,
                               std::source_location where = std::source_location::current());
// The run printed nothing at all; a failure shows the message followed by the output.
void expect_no_output(const HookRun& run, std::string_view message,
                      std::source_location where = std::source_location::current());

}  // namespace support
