#include <windows.h>

#include "kez/platform.hpp"

namespace kez {

std::int64_t process_id() { return GetCurrentProcessId(); }

}  // namespace kez
