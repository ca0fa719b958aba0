// Interrupts of the whole program: Ctrl-C at a terminal, or a stop request from a CI runner.
#pragma once

#include <functional>

namespace process {

// From now on the first interrupt (SIGINT, SIGTERM or SIGHUP on POSIX; the console's Ctrl-C,
// Ctrl-Break or close event on Windows) calls `on_first` once, on a thread of its own, and the
// program goes on so it can clean up; a second interrupt ends the program at once with status
// 128 + the signal's number. Call it once, from the main thread, before any other thread starts:
// on POSIX the signals are blocked in every thread and taken by one thread that waits for them.
void watch_interrupts(std::function<void(int signal)> on_first);

}  // namespace process
