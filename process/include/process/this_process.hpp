#pragma once

#include <cstdint>
#include <string>

namespace process {

// The id the operating system gave this process.
std::int64_t current_process_id();

// The absolute path of this process's own executable file, as the system knows it (links
// resolved: on Linux /proc/self/exe, on Windows GetModuleFileNameW), in UTF-8. Throws
// std::system_error when the system cannot say.
std::string current_executable_path();
// Keeps other processes of the same user from tracing this one or reading its memory (POSIX: not
// dumpable, which also means no core file); privileged ones still can.
void refuse_tracing();

}  // namespace process
