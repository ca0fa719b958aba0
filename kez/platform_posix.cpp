/*
 * Takes the id from getpid; POSIX streams already carry bytes unchanged.
 */
#include <unistd.h>

#include "platform.hpp"

namespace kez {

std::int64_t process_id() { return ::getpid(); }

void use_binary_standard_streams() {}

}  // namespace kez
