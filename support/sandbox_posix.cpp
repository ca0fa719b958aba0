#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "process/os_error.hpp"
#include "process/unique_fd.hpp"
#include "sandbox_walk.hpp"
#include "support/sandbox_directory.hpp"
#include "support/step_error.hpp"

namespace support {
namespace {

using process::os_error_text;
using process::UniqueFd;

// TMPDIR set but empty counts as unset, as it does for shells and most tools.
std::filesystem::path temporary_directory() {
    const char* tmpdir = std::getenv("TMPDIR");
    return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
}

int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }

struct Examination {
    bool ok = false;
    struct statx metadata {};
    int error = 0;
};

// The entry `name` in `dir` itself, never what a link points to; an empty name is `dir` itself.
Examination examine_at(int dir, const char* name) {
    Examination e;
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (*name == '\0' ? AT_EMPTY_PATH : 0);
    e.ok =
        ::statx(dir, name, flags, STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_INO | STATX_MNT_ID,
                &e.metadata) == 0;
    if (!e.ok) e.error = errno;
    return e;
}

// Whether the entry is the root of a mount, or on another mount than the sandbox. A bind mount of
// the sandbox's own file system has the sandbox's device number, so only the mount id tells.
bool is_other_mount(const struct statx& entry, std::uint64_t sandbox_mount) {
    if ((entry.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
        (entry.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0) {
        return true;
    }
    return (entry.stx_mask & STATX_MNT_ID) != 0 && entry.stx_mnt_id != sandbox_mount;
}

std::string kind_name(mode_t mode) {
    switch (mode & S_IFMT) {
        case S_IFIFO:
            return "FIFO";
        case S_IFSOCK:
            return "socket";
        case S_IFCHR:
            return "character device";
        case S_IFBLK:
            return "block device";
        case S_IFDIR:
            return "directory";
        case S_IFLNK:
            return "link";
        default:
            return "file of unknown kind";
    }
}

// The names in `dir` but "." and "..", in byte order; false with `error` set when it cannot be
// read.
bool read_names(int dir, std::vector<std::string>& names, int& error) {
    const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) {
        error = errno;
        ::close(fd);
        return false;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(stream)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
        errno = 0;
    }
    error = errno;
    ::closedir(stream);
    std::sort(names.begin(), names.end());
    return error == 0;
}

bool same_object(const struct statx& a, const struct statx& b) {
    return a.stx_dev_major == b.stx_dev_major && a.stx_dev_minor == b.stx_dev_minor &&
           a.stx_ino == b.stx_ino;
}

walk::Failure failure_of(int error) {
    switch (error) {
        case ENOENT:
            return {walk::Failure::Kind::gone, os_error_text(error)};
        case ENOTEMPTY:
        case EEXIST:
            return {walk::Failure::Kind::not_empty, os_error_text(error)};
        default:
            return {walk::Failure::Kind::system, os_error_text(error)};
    }
}

const walk::Failure changed{walk::Failure::Kind::changed, {}};

// Gives the held directory its owner's full access back: through /proc, which reaches exactly the
// object the descriptor holds (fchmod refuses a descriptor opened without read access).
void give_owner_full_access(int held, mode_t mode) {
    const std::string self = "/proc/self/fd/" + std::to_string(held);
    ::chmod(self.c_str(), (mode & 07777) | S_IRWXU);
}

// The primitives of the walks (sandbox_walk.hpp): descriptors, names relative to them, statx.
struct PosixWalk {
    class Directory {
      public:
        Directory() = default;
        // `fd` stays the caller's.
        Directory(int fd, std::uint64_t mount) : fd_(fd), mount_(mount) {}
        Directory(UniqueFd owned, std::uint64_t mount)
            : owned_(std::move(owned)), fd_(owned_.get()), mount_(mount) {}
        int fd() const { return fd_; }
        // The mount the sandbox is on; a walk never leaves it.
        std::uint64_t mount() const { return mount_; }
        bool valid() const { return fd_ >= 0; }

      private:
        UniqueFd owned_;
        int fd_ = -1;
        std::uint64_t mount_ = 0;
    };

    struct Entry {
        std::string name;
        struct statx metadata {};
    };

    struct File {
        UniqueFd fd;
        bool valid() const { return fd.get() >= 0; }
    };

    static bool list(const Directory& dir, std::vector<Entry>& entries, walk::Failure& failure) {
        std::vector<std::string> names;
        int error = 0;
        const bool listed = read_names(dir.fd(), names, error);
        if (!listed) failure = failure_of(error);
        entries.reserve(names.size());
        for (std::string& name : names) entries.push_back({std::move(name), {}});
        return listed;
    }

    static walk::Examined examine(const Directory& dir, Entry& entry) {
        using Kind = SandboxEntry::Kind;
        const Examination e = examine_at(dir.fd(), entry.name.c_str());
        if (!e.ok) return {Kind::unexaminable, 0, os_error_text(e.error), e.error == ENOENT};
        entry.metadata = e.metadata;
        const mode_t mode = e.metadata.stx_mode;
        if ((S_ISDIR(mode) || S_ISREG(mode)) && is_other_mount(e.metadata, dir.mount())) {
            return {Kind::mount_point, 0, {}, false};
        }
        if (S_ISDIR(mode)) return {Kind::directory, 0, {}, false};
        if (S_ISREG(mode)) return {Kind::file, e.metadata.stx_size, {}, false};
        if (S_ISLNK(mode)) return {Kind::link, 0, {}, false};
        return {Kind::other, 0, kind_name(mode), false};
    }

    static Directory open_directory(const Directory& dir, const Entry& entry, walk::Purpose purpose,
                                    walk::Failure& failure) {
        if (purpose == walk::Purpose::listing) {
            return Directory(open_examined(dir, entry, O_RDONLY | O_DIRECTORY, failure),
                             dir.mount());
        }
        const UniqueFd held = open_examined(dir, entry, O_PATH | O_DIRECTORY, failure);
        if (held.get() < 0) return {};
        // A kez may have taken the owner's access away; the directory is the suite's to remove.
        const mode_t mode = entry.metadata.stx_mode;
        if ((mode & S_IRWXU) != S_IRWXU) give_owner_full_access(held.get(), mode);
        UniqueFd readable(::openat(held.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (readable.get() < 0) failure = failure_of(errno);
        return Directory(std::move(readable), dir.mount());
    }

    // Without blocking, so a FIFO swapped in cannot hang the listing.
    static File open_file(const Directory& dir, const Entry& entry, walk::Failure& failure) {
        return {open_examined(dir, entry, O_RDONLY | O_NONBLOCK, failure)};
    }

    static std::string refusal(const File& file) {
        struct stat metadata {};
        if (::fstat(file.fd.get(), &metadata) != 0) return "unreadable: " + os_error_text(errno);
        if (!S_ISREG(metadata.st_mode)) return "now a " + kind_name(metadata.st_mode);
        if (metadata.st_nlink != 1) return std::to_string(metadata.st_nlink) + " links, not read";
        return {};
    }

    static long long read(const File& file, char* into, std::size_t size, walk::Failure& failure) {
        for (;;) {
            const ssize_t n = ::read(file.fd.get(), into, size);
            if (n >= 0) return n;
            if (errno != EINTR) {
                failure = failure_of(errno);
                return -1;
            }
        }
    }

    static std::string read_link(const Directory& dir, const Entry& entry) {
        std::string target(4096, '\0');
        const ssize_t n = ::readlinkat(dir.fd(), entry.name.c_str(), target.data(), target.size());
        target.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return target;
    }

    // A name cannot be unlinked only while it names a given object; it is looked at once more
    // right before, and what it names is always in a directory of the sandbox itself.
    static std::optional<walk::Failure> remove_file(const Directory& dir, const Entry& entry) {
        if (const std::optional<walk::Failure> moved = not_the_one_examined(dir, entry)) {
            return moved;
        }
        if (::unlinkat(dir.fd(), entry.name.c_str(), 0) != 0) return failure_of(errno);
        return std::nullopt;
    }

    // Only the name is removed, and only while it still names the directory emptied; rmdir
    // removes nothing but an empty directory, whatever a swap put there.
    static std::optional<walk::Failure> remove_directory(const Directory& parent,
                                                         const Entry& entry, const Directory&) {
        if (const std::optional<walk::Failure> moved = not_the_one_examined(parent, entry)) {
            return moved;
        }
        if (::unlinkat(parent.fd(), entry.name.c_str(), AT_REMOVEDIR) != 0) {
            return failure_of(errno);
        }
        return std::nullopt;
    }

  private:
    // Opens the entry without following a link, and keeps it only when it is the object examined
    // (same device and inode) and on the sandbox's mount: a swap after the look finds it changed,
    // and nothing is done to what was swapped in.
    static UniqueFd open_examined(const Directory& dir, const Entry& entry, int flags,
                                  walk::Failure& failure) {
        UniqueFd fd(::openat(dir.fd(), entry.name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
        if (fd.get() < 0) {
            failure = errno == ELOOP || errno == ENOTDIR ? changed : failure_of(errno);
            return fd;
        }
        const Examination opened = examine_at(fd.get(), "");
        if (!opened.ok) {
            failure = failure_of(opened.error);
            return UniqueFd();
        }
        if (!same_object(opened.metadata, entry.metadata)) {
            failure = changed;
            return UniqueFd();
        }
        // Something may have been mounted on it since it was examined.
        if (is_other_mount(opened.metadata, dir.mount())) {
            failure = {walk::Failure::Kind::other_mount, {}};
            return UniqueFd();
        }
        return fd;
    }

    static std::optional<walk::Failure> not_the_one_examined(const Directory& dir,
                                                             const Entry& entry) {
        const Examination now = examine_at(dir.fd(), entry.name.c_str());
        if (!now.ok) return failure_of(now.error);
        if (!same_object(now.metadata, entry.metadata)) return changed;
        return std::nullopt;
    }
};

// Where the held directory is now, as the system says; empty when it does not.
std::string current_path_of(int fd) {
    std::string target(4096, '\0');
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
    if (n <= 0) return {};
    target.resize(static_cast<std::size_t>(n));
    return target;
}

constexpr const char* run_mark_attribute = "user.hook_chain.run";
constexpr std::string_view sandbox_prefix = "hook_chain-";

// The start time of a process in clock ticks since boot (field 22 of /proc/<pid>/stat), which
// tells a process from a later one given the same id.
std::optional<std::string> start_time_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return std::nullopt;
    const std::size_t name_end = stat.rfind(')');  // the name itself may hold ") "
    if (name_end == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(name_end + 1));
    std::string field;
    for (int number = 3; fields >> field; ++number) {
        if (number == 22) return field;
    }
    return std::nullopt;
}

// "<pid> <start time>" of this run; empty when the system does not say. Not kept: a child forked
// from the suite is a run of its own.
std::string this_run_mark() {
    const std::optional<std::string> start = start_time_of(::getpid());
    return start ? std::to_string(::getpid()) + " " + *start : std::string();
}

// A mark that cannot be read says nothing: its run counts as alive.
bool run_has_ended(const std::string& mark) {
    std::istringstream fields(mark);
    long long pid = 0;
    std::string start, rest;
    if (!(fields >> pid >> start) || (fields >> rest) || pid <= 0) return false;
    const std::optional<std::string> now = start_time_of(static_cast<pid_t>(pid));
    return !now || *now != start;
}

// hook_chain- and six letters or digits, as mkdtemp makes them.
bool named_as_a_sandbox(std::string_view name) {
    if (!name.starts_with(sandbox_prefix) || name.size() != sandbox_prefix.size() + 6) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(sandbox_prefix.size()),
                       name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes the emptied directory held by `held` from the directory that holds it now, by `name`,
// and only while `name` there is still the held directory. That directory is reached from the
// held one (".."), never by a path a kez could have changed, and AT_REMOVEDIR removes nothing but
// an empty directory, whatever a swap after the look put at the name.
std::optional<walk::Failure> remove_from_its_parent(int held, const std::string& name,
                                                    const walk::Remover<PosixWalk>& remover) {
    const UniqueFd parent(::openat(held, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() < 0) return failure_of(errno);
    const Examination self = examine_at(held, "");
    const Examination there = examine_at(parent.get(), name.c_str());
    if (!self.ok) return failure_of(self.error);
    if (!there.ok) return failure_of(there.error);
    if (!same_object(self.metadata, there.metadata)) return changed;
    remover.at_seam("");
    if (::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) != 0) return failure_of(errno);
    return std::nullopt;
}

}  // namespace

SandboxDirectory SandboxDirectory::create() {
    // Named by where it really is (/tmp may be a link): that is the path kez is given and the
    // reports show.
    std::error_code ec;
    std::filesystem::path temp = std::filesystem::canonical(temporary_directory(), ec);
    if (ec) temp = temporary_directory();
    std::string pattern = (temp / "hook_chain-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw StepError("could not create a sandbox home in " + temp.string() + ": " +
                        os_error_text(errno));
    }
    const int fd = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        ::rmdir(pattern.c_str());
        throw StepError("could not open the sandbox home " + pattern + ": " + os_error_text(error));
    }
    // Unmarked (no extended attributes here) it is only never removed by a later run.
    const std::string mark = this_run_mark();
    if (!mark.empty()) ::fsetxattr(fd, run_mark_attribute, mark.data(), mark.size(), 0);
    return SandboxDirectory(pattern, fd);
}

std::size_t SandboxDirectory::remove_those_of_ended_runs() noexcept {
    // Without its own start time this run could not tell a live run from an ended one.
    if (this_run_mark().empty()) return 0;
    std::size_t removed = 0;
    try {
        const std::filesystem::path temp = temporary_directory();
        const UniqueFd temp_fd(::open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        std::vector<std::string> names;
        int error = 0;
        if (temp_fd.get() < 0 || !read_names(temp_fd.get(), names, error)) return 0;
        for (const std::string& name : names) {
            if (!named_as_a_sandbox(name)) continue;
            UniqueFd fd(::openat(temp_fd.get(), name.c_str(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            struct stat metadata {};
            if (fd.get() < 0 || ::fstat(fd.get(), &metadata) != 0 ||
                metadata.st_uid != ::geteuid()) {
                continue;
            }
            char mark[64];
            const ssize_t n = ::fgetxattr(fd.get(), run_mark_attribute, mark, sizeof mark);
            if (n <= 0 || !run_has_ended(std::string(mark, static_cast<std::size_t>(n)))) continue;
            SandboxDirectory left_behind(temp / name, fd.release());
            if (left_behind.remove_all().empty()) ++removed;
        }
    } catch (...) {
        // Out of memory: what is left stays for a later run.
    }
    return removed;
}

SandboxDirectory SandboxDirectory::open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        throw StepError("could not open the directory " + path.string() + ": " +
                        os_error_text(errno));
    }
    return SandboxDirectory(path, fd);
}

void SandboxDirectory::close() noexcept {
    if (handle_ >= 0) ::close(fd_of(handle_));
    handle_ = -1;
}

std::optional<SandboxDirectory::Swap> SandboxDirectory::swapped() const {
    struct stat held {
    }, now{};
    if (handle_ < 0 || ::fstat(fd_of(handle_), &held) != 0) return std::nullopt;
    Swap swap;
    if (::lstat(path_.c_str(), &now) != 0) {
        swap.found =
            errno == ENOENT ? "nothing" : "what cannot be examined (" + os_error_text(errno) + ")";
    } else if (same_file(held, now)) {
        return std::nullopt;
    } else if (S_ISLNK(now.st_mode)) {
        std::error_code ec;
        swap.found = "a link to " + std::filesystem::read_symlink(path_, ec).string();
    } else {
        swap.found = "another " + kind_name(now.st_mode);
    }
    swap.held_at = current_path_of(fd_of(handle_));
    return swap;
}

SandboxListing SandboxDirectory::list(std::size_t max_entries, std::size_t max_content,
                                      const WalkSeam& seam) const {
    const int fd = fd_of(handle_);
    walk::Lister<PosixWalk> lister(max_entries, max_content, seam);
    lister.walk(PosixWalk::Directory(fd, examine_at(fd, "").metadata.stx_mnt_id), "", 0);
    return lister.take();
}

void SandboxDirectory::keep() noexcept {
    if (handle_ >= 0) ::fremovexattr(fd_of(handle_), run_mark_attribute);
    close();
}

SandboxLeftovers SandboxDirectory::remove_all(const WalkSeam& seam) noexcept {
    if (handle_ < 0) return {};
    const int fd = fd_of(handle_);
    SandboxLeftovers left;
    try {
        const Examination root = examine_at(fd, "");
        walk::Remover<PosixWalk> remover(seam);
        if (root.ok && (root.metadata.stx_mode & S_IRWXU) != S_IRWXU) {
            ::fchmod(fd, (root.metadata.stx_mode & 07777) | S_IRWXU);
        }
        remover.empty(PosixWalk::Directory(fd, root.metadata.stx_mnt_id), "", 0);
        // The directory itself goes by the name it has where it is now. Whatever a kez put at its
        // path is only named: the suite never removes a name it has only looked at.
        const std::optional<Swap> swap = swapped();
        const std::string name = swap ? std::filesystem::path(swap->held_at).filename().string()
                                      : path_.filename().string();
        // What is left below is named already; the directory cannot go then.
        const std::optional<walk::Failure> not_removed =
            remover.left_count() > 0 ? walk::Failure{walk::Failure::Kind::not_empty, {}}
            : name.empty()           ? std::optional<walk::Failure>(changed)
                                     : remove_from_its_parent(fd, name, remover);
        if (!swap) {
            if (not_removed && not_removed->kind != walk::Failure::Kind::not_empty) {
                remover.leave("could not remove it: " + walk::reason_text(*not_removed));
            }
        } else {
            std::string line = "its path named " + swap->found + ", not the sandbox";
            if (swap->found != "nothing") line += " (left as it is)";
            if (!swap->held_at.empty()) {
                line += "; the sandbox, moved to " + swap->held_at +
                        (not_removed ? ", is left" : ", is removed");
            }
            remover.leave(line);
        }
        left = remover.take();
    } catch (...) {
        // Out of memory while naming leftovers: they go unnamed.
    }
    close();
    return left;
}

}  // namespace support
