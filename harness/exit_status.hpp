#pragma once

namespace harness {

// 101 is what CI systems and wrappers read as "tests ran and something failed" for this harness,
// distinct from crashes (signals) and from 1, which scripts use for everything.
inline constexpr int exit_success = 0;
inline constexpr int exit_failure = 101;
// A value given to run (see RefusedValue) named nothing this program can run; nothing ran.
inline constexpr int exit_refused = 2;

}  // namespace harness
