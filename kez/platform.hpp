// What kez needs from the operating system; one implementation file per platform.
#pragma once

#include <cstdint>

namespace kez {

std::int64_t process_id();
// Standard input, output and error carry bytes unchanged (Windows would otherwise turn "\n" into
// "\r\n" on the way out and back on the way in).
void use_binary_standard_streams();

}  // namespace kez
