// Which names this system keeps as file names exactly as given. The suite names perches after
// agents, so an agent it makes up must have a name its perch can have.
#pragma once

#include <string_view>

namespace support {

// False for a name the system would store as another or not as a file: "", "." and "..", a name
// with a path separator or a NUL; on Windows also one that ends in a dot or a space (which Windows
// drops), one with a character Windows forbids in names (<>:"|?* and control characters), and a
// device name (CON, NUL, COM1, ... alone or before a dot, in any case).
bool keeps_file_name(std::string_view name);

}  // namespace support
