// What CreateProcessW takes from a Command besides its handles: the command line, quoted as the
// Microsoft C runtime parses it, and the environment block.
#pragma once

#include <string>

#include "process/process.hpp"

namespace process::detail {

std::wstring command_line(const Command& command);
// The inherited environment with the command's variables set, names matched without regard to
// case, as Windows does ("Home" and "HOME" are one variable).
std::wstring environment_block(const Command& command);

}  // namespace process::detail
