// Where sandbox homes are made. One file per platform.
#pragma once

#include <filesystem>

namespace support {

// Creates a new directory, named hook_chain-<unique>, under the system's temporary directory and
// returns its path. Throws StepError naming the temporary directory and the system's reason.
std::filesystem::path create_unique_sandbox_directory();

}  // namespace support
