// Interrupts of the whole program: Ctrl-C at a terminal, or a stop request from a CI runner; and
// the signals the program's own children send it, which must not end it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace process {

struct InterruptHandlers {
    // The first interrupt (SIGINT, SIGTERM, SIGHUP or SIGQUIT, and any other signal that would end
    // the program, from the terminal or sent by a process that does not descend from this one; the
    // console's Ctrl-C, Ctrl-Break or close event on Windows). The program goes on so it can clean
    // up.
    std::function<void(int signal)> first;
    // The second interrupt: the program ends with status 128 + the first signal's number once this
    // returns, or at once on a third.
    std::function<void(int signal)> second;
    // A signal sent by a process descending from this one (POSIX only): it ends nothing. `sender`
    // is its pid; `started_by` the thread that started the child it descends from (a
    // default id when that is unknown, for a process inherited after its parent ended).
    std::function<void(int signal, std::int64_t sender, std::thread::id started_by)> from_child;
    // A signal queued with sigqueue (POSIX only): its sender chose the pid it claims to come from,
    // so it proves nothing and ends nothing. `claimed_sender` is that pid.
    std::function<void(int signal, std::int64_t claimed_sender)> unverified;
};

// From now on the handlers are called, one at a time, on a thread of their own, where they may
// lock, allocate and signal children freely. Call it once, from the main thread, before any other
// thread starts: on POSIX the signals are blocked in every thread and taken by one thread that
// waits for them, which also reaps the processes the children leave behind (see process.hpp).
// Returns why interrupts cannot be
// watched (no thread to be had, say); the program then runs with the system's default actions.
std::string watch_interrupts(InterruptHandlers handlers);

}  // namespace process
