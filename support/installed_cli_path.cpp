// built_cli_path() of an installed suite program: the reference kez installed beside it (see
// cmake/Install.cmake), never a path of the build directory, which may be gone or, under /tmp,
// be made again by anyone.
#include <filesystem>
#include <string>

#include "process/this_process.hpp"
#include "support/cli_path.hpp"

namespace support {

std::string_view built_cli_path() {
    // Never destroyed: a case thread abandoned at exit may still read it.
    static const std::string& path = *new std::string([] {
        const std::string self = process::current_executable_path();
        const std::filesystem::path beside =
            std::filesystem::path(std::u8string(self.begin(), self.end())).parent_path() /
            u8"hook_chain_reference_kez" HOOK_CHAIN_EXECUTABLE_SUFFIX;
        const std::u8string kez = beside.u8string();
        return std::string(kez.begin(), kez.end());
    }());
    return path;
}

}  // namespace support
