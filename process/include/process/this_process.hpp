#pragma once

#include <cstdint>

namespace process {

// The id the operating system gave this process.
std::int64_t current_process_id();

// Keeps other processes of the same user from tracing this one or reading its memory (POSIX: not
// dumpable, which also means no core file); privileged ones still can.
void refuse_tracing();

}  // namespace process
