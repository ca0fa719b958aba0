// The process tree as /proc shows it, for finding and stopping what descends from this process.
#pragma once

#include <sys/types.h>

#include <vector>

namespace process::detail {

struct ProcStatus {
    pid_t parent = -1;  // -1: the process is gone
    bool zombie = false;
    pid_t group = -1;
    pid_t session = -1;
    unsigned long long started = 0;  // in clock ticks since boot
};
ProcStatus status_of(pid_t pid);
// Now, in the clock ticks of ProcStatus::started.
unsigned long long ticks_since_boot();
pid_t parent_of(pid_t pid);

// This process's children, ended ones included, as the kernel lists them for each of its threads;
// every process when the kernel keeps no such list.
std::vector<pid_t> children_or_all_processes();

// Every live process (not yet ended) whose chain of parents leads to us.
std::vector<pid_t> descendants();

// The same, each with its status and the chain of parents between it and us (nearest first).
struct TreeEntry {
    pid_t pid = -1;
    ProcStatus status;
    std::vector<pid_t> ancestors;
};
std::vector<TreeEntry> descendants_with_status();

}  // namespace process::detail
