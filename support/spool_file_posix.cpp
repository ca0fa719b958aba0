#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>

#include "files_platform.hpp"
#include "process/os_error.hpp"
#include "process/unique_fd.hpp"
#include "spool_file.hpp"
#include "support/kez_names.hpp"
#include "support/step_error.hpp"

namespace support {
namespace {

constexpr const char* held_vfs_name = "hook_chain-held";
constexpr std::string_view fd_directory = "/proc/self/fd/";

struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const Identity&, const Identity&) = default;
};

// What the open hook knows of one held directory: the store in it, as it was examined, and what
// the hook found when SQLite opened it.
struct Registration {
    std::string store;                 // the file's name in the directory
    std::optional<Identity> examined;  // none: missing, the open may create it
    std::optional<Identity> opened;
    std::string refused;
};

// The held directories SQLite may open files in now, by the prefix of their names
// ("/proc/self/fd/7/"). A descriptor number names one directory while it is held, and each is
// registered for exactly that long.
struct Registry {
    std::mutex mutex;
    std::map<std::string, Registration, std::less<>> by_prefix;
};

// Never destroyed: a connection of another static object may still open a file at exit.
Registry& registry() {
    static Registry* const held = new Registry;
    return *held;
}

using OpenCall = int (*)(const char*, int, int);
OpenCall system_open = nullptr;

// What the descriptor is when it may not be used: not a regular file with one link, or not the
// store examined.
std::string refusal_of(int fd, const Registration& registration, bool is_store) {
    const std::string kind = kind_unless_regular(fd);
    if (!kind.empty()) return kind;
    if (!is_store || !registration.examined) return {};
    struct stat metadata {};
    if (::fstat(fd, &metadata) != 0) return "a file that cannot be examined";
    const Identity now{metadata.st_dev, metadata.st_ino};
    return now == *registration.examined ? std::string() : "another file than the one examined";
}

// The unix VFS's open, for every file SQLite opens. Below a held directory the descriptor is
// checked before SQLite gets it: a refused one is closed, and the open fails as it does on a link.
int open_checked(const char* path, int flags, int mode) {
    const std::string_view name(path);
    const std::size_t slash =
        name.starts_with(fd_directory) ? name.find('/', fd_directory.size()) : name.npos;
    // Not below a held directory; or the directory itself, opened to sync it.
    if (slash == std::string_view::npos) return system_open(path, flags, mode);
    Registry& held = registry();
    const std::lock_guard lock(held.mutex);
    const auto found = held.by_prefix.find(name.substr(0, slash + 1));
    if (found == held.by_prefix.end()) return system_open(path, flags, mode);
    // Without blocking, so a FIFO swapped in is refused rather than waited on.
    const int fd = system_open(path, flags | O_NONBLOCK, mode);
    if (fd < 0) return fd;
    Registration& registration = found->second;
    const bool is_store = name.substr(slash + 1) == registration.store;
    std::string refused = refusal_of(fd, registration, is_store);
    if (!refused.empty()) {
        if (is_store) registration.refused = std::move(refused);
        ::close(fd);
        errno = ELOOP;
        return -1;
    }
    if (is_store) {
        struct stat metadata {};
        if (::fstat(fd, &metadata) == 0) registration.opened = {metadata.st_dev, metadata.st_ino};
    }
    if ((flags & O_NONBLOCK) == 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// The default unix VFS resolves every link on a name into the path it names, /proc's too, and
// would open that path; this one opens the name as it is.
int name_as_it_is(sqlite3_vfs*, const char* name, int size, char* out) {
    const std::size_t length = std::strlen(name);
    if (name[0] != '/' || length + 1 > static_cast<std::size_t>(size)) return SQLITE_CANTOPEN;
    std::memcpy(out, name, length + 1);
    return SQLITE_OK;
}

// Once per process, before the first connection: the unix VFS's system calls are shared by all
// its connections and may not change while one opens a file.
void install_held_vfs() {
    static std::once_flag installed;
    static std::string failure;
    std::call_once(installed, [] {
        sqlite3_vfs* const unix_vfs = sqlite3_vfs_find("unix");
        if (unix_vfs == nullptr || unix_vfs->iVersion < 3 || unix_vfs->xSetSystemCall == nullptr) {
            failure = "SQLite has no unix VFS whose system calls can be set";
            return;
        }
        system_open = reinterpret_cast<OpenCall>(unix_vfs->xGetSystemCall(unix_vfs, "open"));
        static sqlite3_vfs held_vfs = *unix_vfs;
        held_vfs.zName = held_vfs_name;
        held_vfs.pNext = nullptr;
        held_vfs.xFullPathname = &name_as_it_is;
        if (system_open == nullptr ||
            unix_vfs->xSetSystemCall(unix_vfs, "open",
                                     reinterpret_cast<sqlite3_syscall_ptr>(&open_checked)) !=
                SQLITE_OK ||
            sqlite3_vfs_register(&held_vfs, 0) != SQLITE_OK) {
            failure = "could not set up SQLite's opening through a held directory";
        }
    });
    if (!failure.empty()) throw StepError("could not open the spool: " + failure);
}

std::optional<Identity> lone_regular_file(int dir, const char* name, std::string& found) {
    struct stat metadata {};
    if (::fstatat(dir, name, &metadata, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    if (!S_ISREG(metadata.st_mode)) {
        found = "not a regular file";
    } else if (metadata.st_nlink != 1) {
        found = "a file with " + std::to_string(metadata.st_nlink) + " links";
    }
    return Identity{metadata.st_dev, metadata.st_ino};
}

}  // namespace

struct HeldSpoolFile::State {
    process::UniqueFd directory;
    std::string prefix;
    std::string sqlite_name;
};

HeldSpoolFile::HeldSpoolFile(const SandboxPath& file) : state_(std::make_unique<State>()) {
    install_held_vfs();
    const std::string& relative = file.relative();
    const std::size_t slash = relative.rfind('/');
    const SandboxPath directory =
        SandboxPath(file.root()) / (slash == std::string::npos ? "" : relative.substr(0, slash));
    const std::string name = relative.substr(slash == std::string::npos ? 0 : slash + 1);
    state_->directory = open_for_reading(directory);
    if (state_->directory.get() < 0) {
        throw StepError("could not open " + directory.string() + ": " +
                        process::os_error_text(errno));
    }
    Registration registration;
    registration.store = name;
    std::string found;
    registration.examined = lone_regular_file(state_->directory.get(), name.c_str(), found);
    if (!found.empty()) registration.refused = found;
    state_->prefix = std::string(fd_directory) + std::to_string(state_->directory.get()) + "/";
    state_->sqlite_name = state_->prefix + name;
    Registry& held = registry();
    const std::lock_guard lock(held.mutex);
    held.by_prefix.insert_or_assign(state_->prefix, std::move(registration));
}

HeldSpoolFile::~HeldSpoolFile() {
    Registry& held = registry();
    const std::lock_guard lock(held.mutex);
    held.by_prefix.erase(state_->prefix);
}

const std::string& HeldSpoolFile::sqlite_name() const { return state_->sqlite_name; }

const char* HeldSpoolFile::vfs_name() const { return held_vfs_name; }

std::string HeldSpoolFile::check_opened(sqlite3*) const {
    Registration registration;
    {
        Registry& held = registry();
        const std::lock_guard lock(held.mutex);
        registration = held.by_prefix.at(state_->prefix);
    }
    if (!registration.refused.empty()) return registration.refused;
    // A second look through the held directory: what the open found, and nothing else, is there.
    std::string found;
    const std::optional<Identity> now =
        lone_regular_file(state_->directory.get(), registration.store.c_str(), found);
    if (!found.empty()) return found;
    if (!now || (registration.opened && *registration.opened != *now) ||
        (registration.examined && *registration.examined != *now)) {
        return "another file than the one examined";
    }
    return {};
}

std::string HeldSpoolFile::refused() const {
    Registry& held = registry();
    const std::lock_guard lock(held.mutex);
    return held.by_prefix.at(state_->prefix).refused;
}

}  // namespace support
