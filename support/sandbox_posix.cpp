#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "process/os_error.hpp"
#include "sandbox_platform.hpp"
#include "support/step_error.hpp"

namespace support {
namespace {

// TMPDIR set but empty counts as unset, as it does for shells and most tools.
std::filesystem::path temporary_directory() {
    const char* tmpdir = std::getenv("TMPDIR");
    return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
}

}  // namespace

std::filesystem::path create_unique_sandbox_directory() {
    const std::filesystem::path temp = temporary_directory();
    std::string pattern = (temp / "hook_chain-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw StepError("could not create a sandbox home in " + temp.string() + ": " +
                        process::os_error_text(errno));
    }
    return pattern;
}

}  // namespace support
