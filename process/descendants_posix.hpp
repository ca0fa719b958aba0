// What the interrupt watcher and the pipes need from the descendants' bookkeeping on POSIX: which
// processes descend from this one, and reaping and stopping the ones it inherits as a child
// subreaper.
#pragma once

#include <sys/types.h>

#include <thread>

#include "process_tree_posix.hpp"

namespace process::detail {

// When `pid` descends from this process (now, or lately: a child reaped a moment ago), the id of
// the thread that started the child it descends from, or no thread (a default id) when that is not
// known (a process inherited after its parent ended). Empty when it does not descend from us.
struct Descent {
    bool descendant = false;
    std::thread::id started_by;
};
// `received`: when the signal was taken, in the ticks of ProcStatus::started; a process at `pid`
// started after that is not the sender but a stranger that got its pid.
Descent descent_of(pid_t pid, unsigned long long received);

// Reaps every child that ended and that no Child waits for: processes inherited because their
// parent ended while this process is a child subreaper.
void reap_inherited();

// Whether `pid` (whose status is `status`) is a child we started and have not reaped, or in the
// group or session of one: a run still going, which its own Child and scope end. With the
// registry's mutex held.
bool belongs_to_a_running_child(pid_t pid, const ProcStatus& status);

// Stops (SIGSTOP), with its process group, every process this one inherited as a child subreaper
// but those of a run still going: read from this process's own list of children, which is quick,
// so that one that forks and exits over and over, handed to us at every fork, is caught before a
// slower look at every process; many times over.
void stop_inherited_again_and_again();

// Kills every process descending from this one that holds the other end of the pipe `fd` reads.
void kill_holders_of(int fd);

// Kills every process descending from this one, the children's process groups first; with
// `forbid_new`, later spawns fail.
void kill_all_descendants();

}  // namespace process::detail
