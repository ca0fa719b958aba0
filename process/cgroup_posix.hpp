// Cgroups (v2) for the children of a ProcessScope, on Linux: one directory below this process's own
// cgroup for the whole program, one per scope in it, one per child in its scope's. A child enters
// its own before it runs (see start_posix.cpp), so whatever it starts stays inside.
#pragma once

#include <chrono>
#include <string>

#include "process/unique_fd.hpp"

namespace process::detail {

// The program's cgroup directory, made on first use; -1 when cgroups cannot be made or entered
// here (why_no_cgroups() then says why).
int program_cgroup();
// The same, but never made here: for an interrupt, which must not start making one.
int program_cgroup_if_made();

// Kills what is left in the program's cgroup and removes it, once the program is done with
// children.
void remove_program_cgroup() noexcept;

// A new cgroup `name` below the directory `parent`; no descriptor when it cannot be made.
UniqueFd make_cgroup(int parent, const std::string& name);
// Its cgroup.procs, for the child to enter it by writing "0" there.
UniqueFd procs_of(int cgroup);
// Kills every process in the cgroup and below it at once.
void kill_cgroup(int cgroup) noexcept;
// Whether no process is left in the cgroup or below it, waiting up to `limit` for it.
bool emptied(int cgroup, std::chrono::milliseconds limit) noexcept;
// Removes the empty cgroup `name` below `parent`, and the empty ones below it.
void remove_cgroup(int parent, const std::string& name) noexcept;

}  // namespace process::detail
