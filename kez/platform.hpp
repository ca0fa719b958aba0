// What kez needs from the operating system; one implementation file per platform.
#pragma once

#include <cstdint>

namespace kez {

std::int64_t process_id();

}  // namespace kez
