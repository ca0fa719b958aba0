// The process tree as /proc shows it, for finding and stopping what descends from this process.
#pragma once

#include <sys/types.h>

#include <vector>

namespace process::detail {

struct ProcStatus {
    pid_t parent = -1;  // -1: the process is gone
    bool zombie = false;
};
ProcStatus status_of(pid_t pid);
pid_t parent_of(pid_t pid);

// This process's children, ended ones included, as the kernel lists them for each of its threads;
// every process when the kernel keeps no such list.
std::vector<pid_t> children_or_all_processes();

// Every live process (not yet ended) whose chain of parents leads to us.
std::vector<pid_t> descendants();

}  // namespace process::detail
