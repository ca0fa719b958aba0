#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "process/os_error.hpp"
#include "support/sandbox_platform.hpp"
#include "support/step_error.hpp"

namespace support {

std::filesystem::path create_unique_sandbox_directory() {
    std::error_code ec;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    if (ec) throw StepError("could not find the temporary directory: " + ec.message());
    std::string pattern = (temp / "hook_chain-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw StepError("could not create a sandbox home in " + temp.string() + ": " +
                        process::os_error_text(errno));
    }
    return pattern;
}

}  // namespace support
