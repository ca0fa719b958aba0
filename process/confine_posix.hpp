// Confining a child with Landlock, in two halves: the ruleset is made in this process before the
// fork, and entered by the child between fork and exec, where only async-signal-safe calls may run.
#pragma once

#include "process/process.hpp"
#include "process/unique_fd.hpp"

namespace process::detail {

// A ruleset for `confinement`, or no descriptor when the kernel offers no Landlock. Throws
// SpawnError ("<program>: cannot confine it to <dir>: <reason>").
UniqueFd make_ruleset(const std::string& program, const Confinement& confinement);

// In the child: no new privileges, then the ruleset for this process and all it starts. Returns 0,
// or the errno of the call that failed. Async-signal-safe.
int enter_ruleset(int ruleset) noexcept;

}  // namespace process::detail
