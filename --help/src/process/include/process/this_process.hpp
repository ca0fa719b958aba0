#pragma once

#include <cstdint>

namespace process {

// The id the operating system gave this process.
std::int64_t current_process_id();

}  // namespace process
