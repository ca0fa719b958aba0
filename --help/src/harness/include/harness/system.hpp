// What the harness needs from the operating system; one implementation file per platform.
#pragma once

#include <ctime>
#include <string>

namespace harness {

// Names the calling thread after its case, as debuggers and process listings show it. Linux keeps
// at most 15 bytes of the name; Windows keeps all of it.
void name_current_thread(const std::string& name);
// The calling thread's name as the system keeps it; empty when it has none.
std::string current_thread_name();

// Calendar time in UTC, safe to call from several threads at once.
std::tm utc_calendar_time(std::time_t seconds);

// Reports leave as written, with "\n" line ends on Windows too (no "\r\n" translation).
void use_binary_standard_streams();

// This machine's name, for reports; empty when the system does not say.
std::string host_name();

// True when standard output is a terminal (or a Windows console).
bool stdout_is_terminal();

// How many processors this process may run on: fewer than the machine has when it is pinned to
// some (taskset, a container's cpuset). At least 1.
unsigned usable_processors();

}  // namespace harness
