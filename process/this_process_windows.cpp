#include <windows.h>

#include "process/this_process.hpp"

namespace process {

std::int64_t current_process_id() { return GetCurrentProcessId(); }

// Processes of the same user may open this one for debugging; Windows gives us no such switch.
void refuse_tracing() {}

}  // namespace process
