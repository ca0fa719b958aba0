// Landlock on Linux. Debian 12's headers describe ABI 1 to 3; what later ABIs added (truncation
// and device ioctls as rights, the scopes of ABI 6) is defined here with the kernel's values, and
// each is asked for only when the running kernel's ABI has it, so an older kernel still confines
// what it can.
#include "confine_posix.hpp"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "process/os_error.hpp"

namespace process {
namespace {

// The ruleset's attributes as ABI 6 reads them; the kernel takes a shorter size from older callers.
struct RulesetAttributes {
    std::uint64_t handled_access_fs = 0;
    std::uint64_t handled_access_net = 0;
    std::uint64_t scoped = 0;
};

struct __attribute__((packed)) PathBeneath {
    std::uint64_t allowed_access = 0;
    std::int32_t parent_fd = -1;
};

constexpr std::uint64_t access_fs_truncate = 1ULL << 14;         // ABI 3
constexpr std::uint64_t access_fs_ioctl_dev = 1ULL << 15;        // ABI 5
constexpr std::uint64_t scope_abstract_unix_socket = 1ULL << 0;  // ABI 6
constexpr std::uint64_t scope_signal = 1ULL << 1;                // ABI 6
constexpr unsigned create_ruleset_version = 1U << 0;
constexpr int rule_path_beneath = 1;

int abi_version() {
    const long version = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, create_ruleset_version);
    return version < 0 ? 0 : static_cast<int>(version);
}

// Every right that changes the file system; reading and running are never handled, so they stay
// open everywhere.
std::uint64_t write_rights(int abi) {
    std::uint64_t rights = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                           LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
                           LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
                           LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO |
                           LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
    if (abi >= 2) rights |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3) rights |= access_fs_truncate;
    // A device's ioctls can write too (a terminal's input queue, for one).
    if (abi >= 5) rights |= access_fs_ioctl_dev;
    return rights;
}

// What may be done to a file that is not a directory: the rights of write_rights() that apply.
std::uint64_t file_rights(int abi) {
    return write_rights(abi) &
           (LANDLOCK_ACCESS_FS_WRITE_FILE | access_fs_truncate | access_fs_ioctl_dev);
}

void add_rule(const std::string& program, int ruleset, const std::string& path,
              std::uint64_t rights, int open_flags) {
    const UniqueFd beneath(::open(path.c_str(), O_PATH | O_CLOEXEC | O_NOFOLLOW | open_flags));
    const auto fail = [&](int error) {
        throw SpawnError(program + ": cannot confine it to " + path + ": " + os_error_text(error));
    };
    if (beneath.get() < 0) fail(errno);
    const PathBeneath rule{rights, beneath.get()};
    if (::syscall(SYS_landlock_add_rule, ruleset, rule_path_beneath, &rule, 0) != 0) fail(errno);
}

}  // namespace

const ConfinementSupport& confinement() {
    static const ConfinementSupport support = [] {
        const int abi = abi_version();
        ConfinementSupport s;
        s.files = abi >= 1;
        s.signals = abi >= 6;
        if (abi == 0) {
            s.missing = "the kernel offers no Landlock";
        } else if (abi < 6) {
            s.missing = "Landlock ABI " + std::to_string(abi) +
                        " does not scope signals, tracing and abstract sockets";
        }
        return s;
    }();
    return support;
}

namespace detail {

UniqueFd make_ruleset(const std::string& program, const Confinement& confinement) {
    const int abi = abi_version();
    if (abi < 1) return UniqueFd();
    RulesetAttributes attributes;
    attributes.handled_access_fs = write_rights(abi);
    std::size_t size = sizeof(std::uint64_t);
    if (abi >= 6) {
        attributes.scoped = scope_abstract_unix_socket | scope_signal;
        size = sizeof attributes;
    }
    UniqueFd ruleset(
        static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attributes, size, 0U)));
    if (ruleset.get() < 0) {
        throw SpawnError(program + ": cannot confine it: " + os_error_text(errno));
    }
    for (const std::string& directory : confinement.writable_directories) {
        add_rule(program, ruleset.get(), directory, write_rights(abi), O_DIRECTORY);
    }
    add_rule(program, ruleset.get(), "/dev/null", file_rights(abi), 0);
    return ruleset;
}

int enter_ruleset(int ruleset) noexcept {
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
    if (::syscall(SYS_landlock_restrict_self, ruleset, 0U) != 0) return errno;
    return 0;
}

}  // namespace detail
}  // namespace process
