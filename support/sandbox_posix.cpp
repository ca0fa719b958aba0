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
#include "support/sandbox_directory.hpp"
#include "support/step_error.hpp"

namespace support {
namespace {

using process::os_error_text;
using process::UniqueFd;

// A walk holds one descriptor per level; a tree deeper than this is left, and named.
constexpr int deepest_level = 256;
// A removal names at most this many leftovers and counts the rest.
constexpr std::size_t named_leftovers = 10;

// TMPDIR set but empty counts as unset, as it does for shells and most tools.
std::filesystem::path temporary_directory() {
    const char* tmpdir = std::getenv("TMPDIR");
    return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
}

int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }

struct Examined {
    bool ok = false;
    struct statx metadata {};
    int error = 0;
};

// The entry `name` in `dir` itself, never what a link points to; an empty name is `dir` itself.
Examined examine(int dir, const char* name) {
    Examined e;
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

// What the walks say of an entry that is no longer the one they examined.
constexpr int changed_under_the_walk = -1;

std::string reason_text(int error) {
    if (error == changed_under_the_walk) return "it changed while the suite looked at it";
    if (error == EXDEV) return "a mount point, not entered";
    return os_error_text(error);
}

// Opens the entry `name` in `dir` without following a link, and keeps it only when it is the
// object examined (same device and inode) and on the sandbox's mount: a swap after the look
// finds it changed, and nothing is done to what was swapped in.
UniqueFd open_examined(int dir, const char* name, const Examined& examined, int flags,
                       std::uint64_t sandbox_mount, int& error) {
    UniqueFd fd(::openat(dir, name, flags | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        error = errno == ELOOP || errno == ENOTDIR ? changed_under_the_walk : errno;
        return fd;
    }
    const Examined opened = examine(fd.get(), "");
    if (!opened.ok) {
        error = opened.error;
        return UniqueFd();
    }
    if (!same_object(opened.metadata, examined.metadata)) {
        error = changed_under_the_walk;
        return UniqueFd();
    }
    // Something may have been mounted on it since it was examined.
    if (is_other_mount(opened.metadata, sandbox_mount)) {
        error = EXDEV;
        return UniqueFd();
    }
    return fd;
}

// Gives the held directory its owner's full access back: through /proc, which reaches exactly the
// object the descriptor holds (fchmod refuses a descriptor opened without read access).
void give_owner_full_access(int held, mode_t mode) {
    const std::string self = "/proc/self/fd/" + std::to_string(held);
    ::chmod(self.c_str(), (mode & 07777) | S_IRWXU);
}

// The bytes of the regular file `name` in `dir`, up to `limit`: opened without following a link
// and without blocking, so a FIFO swapped in cannot hang the listing, and read only when it is the
// file examined and has no second link (which would show a file outside the sandbox).
std::optional<std::string> read_small_file(int dir, const char* name, const Examined& examined,
                                           std::uint64_t sandbox_mount, std::size_t limit,
                                           std::string& why) {
    int error = 0;
    const UniqueFd fd =
        open_examined(dir, name, examined, O_RDONLY | O_NONBLOCK, sandbox_mount, error);
    if (fd.get() < 0) {
        why = error == changed_under_the_walk ? std::string("changed while being listed")
                                              : "unreadable: " + reason_text(error);
        return std::nullopt;
    }
    struct stat metadata {};
    if (::fstat(fd.get(), &metadata) != 0) {
        why = "unreadable: " + os_error_text(errno);
        return std::nullopt;
    }
    if (!S_ISREG(metadata.st_mode)) {
        why = "now a " + kind_name(metadata.st_mode);
        return std::nullopt;
    }
    if (metadata.st_nlink != 1) {
        why = std::to_string(metadata.st_nlink) + " links, not read";
        return std::nullopt;
    }
    std::string bytes(limit, '\0');
    std::size_t got = 0;
    while (got < limit) {
        const ssize_t n = ::read(fd.get(), bytes.data() + got, limit - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = "unreadable: " + os_error_text(errno);
            return std::nullopt;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

class Lister {
  public:
    Lister(std::uint64_t mount, std::size_t max_entries, std::size_t max_content,
           const SandboxDirectory::WalkSeam& seam)
        : mount_(mount), max_entries_(max_entries), max_content_(max_content), seam_(seam) {}

    void walk(int dir, const std::string& prefix, int depth) {
        std::vector<std::string> names;
        int error = 0;
        if (!read_names(dir, names, error)) {
            add({prefix.empty() ? "." : prefix.substr(0, prefix.size() - 1),
                 SandboxEntry::Kind::unexaminable, 0,
                 "(could not list: " + os_error_text(error) + ")", std::nullopt});
        }
        for (const std::string& name : names) describe(dir, name, prefix + name, depth);
    }

    SandboxListing take() { return std::move(listing_); }

  private:
    void add(SandboxEntry entry) {
        if (listing_.entries.size() < max_entries_) {
            listing_.entries.push_back(std::move(entry));
        } else {
            ++listing_.left_out;
        }
    }

    void describe(int dir, const std::string& name, const std::string& path, int depth) {
        using Kind = SandboxEntry::Kind;
        const Examined e = examine(dir, name.c_str());
        if (!e.ok) {
            add({path, Kind::unexaminable, 0, "(could not examine: " + os_error_text(e.error) + ")",
                 std::nullopt});
            return;
        }
        const mode_t mode = e.metadata.stx_mode;
        if ((S_ISDIR(mode) || S_ISREG(mode)) && is_other_mount(e.metadata, mount_)) {
            add({path, Kind::mount_point, 0, {}, std::nullopt});
        } else if (S_ISDIR(mode)) {
            add({path, Kind::directory, 0, {}, std::nullopt});
            if (depth >= deepest_level) {
                add({path, Kind::unexaminable, 0,
                     "(not entered: deeper than " + std::to_string(deepest_level) + " levels)",
                     std::nullopt});
                return;
            }
            if (seam_) seam_(path);
            int error = 0;
            const UniqueFd sub =
                open_examined(dir, name.c_str(), e, O_RDONLY | O_DIRECTORY, mount_, error);
            if (sub.get() < 0) {
                add({path, Kind::unexaminable, 0, "(could not list: " + reason_text(error) + ")",
                     std::nullopt});
                return;
            }
            walk(sub.get(), path + "/", depth + 1);
        } else if (S_ISREG(mode)) {
            SandboxEntry entry{path, Kind::file, e.metadata.stx_size, {}, std::nullopt};
            if (entry.size > 0 && entry.size <= max_content_ &&
                listing_.entries.size() < max_entries_) {
                if (seam_) seam_(path);
                entry.content =
                    read_small_file(dir, name.c_str(), e, mount_, max_content_, entry.detail);
            }
            add(std::move(entry));
        } else if (S_ISLNK(mode)) {
            std::string target(4096, '\0');
            const ssize_t n = ::readlinkat(dir, name.c_str(), target.data(), target.size());
            target.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
            add({path, Kind::link, 0, target, std::nullopt});
        } else {
            add({path, Kind::other, 0, kind_name(mode), std::nullopt});
        }
    }

    std::uint64_t mount_;
    std::size_t max_entries_, max_content_;
    const SandboxDirectory::WalkSeam& seam_;
    SandboxListing listing_;
};

class Remover {
  public:
    Remover(std::uint64_t mount, const SandboxDirectory::WalkSeam& seam)
        : mount_(mount), seam_(seam) {}

    // Removes everything below `dir`.
    void empty(int dir, const std::string& prefix, int depth) {
        std::vector<std::string> names;
        int error = 0;
        if (!read_names(dir, names, error)) {
            leave(prefix.empty() ? "could not list it: " + os_error_text(error)
                                 : "left " + prefix.substr(0, prefix.size() - 1) +
                                       " (could not list it: " + os_error_text(error) + ")");
        }
        for (const std::string& name : names) remove(dir, name, prefix + name, depth);
    }

    void leave(std::string line) {
        if (left_.lines.size() < named_leftovers) {
            left_.lines.push_back(std::move(line));
        } else {
            ++left_.left_out;
        }
    }

    SandboxLeftovers take() { return std::move(left_); }

  private:
    void remove(int dir, const std::string& name, const std::string& path, int depth) {
        const Examined e = examine(dir, name.c_str());
        if (!e.ok) {
            if (e.error != ENOENT) leave("left " + path + " (" + os_error_text(e.error) + ")");
            return;
        }
        const mode_t mode = e.metadata.stx_mode;
        if ((S_ISDIR(mode) || S_ISREG(mode)) && is_other_mount(e.metadata, mount_)) {
            leave("left " + path + " (a mount point, not entered)");
            return;
        }
        if (!S_ISDIR(mode)) {
            if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
                leave("left " + path + " (" + os_error_text(errno) + ")");
            }
            return;
        }
        if (depth >= deepest_level) {
            leave("left " + path + " (deeper than " + std::to_string(deepest_level) +
                  " levels, not entered)");
            return;
        }
        if (seam_) seam_(path);
        int error = 0;
        const UniqueFd held =
            open_examined(dir, name.c_str(), e, O_PATH | O_DIRECTORY, mount_, error);
        if (held.get() < 0) {
            leave("left " + path + " (" + reason_text(error) + ")");
            return;
        }
        // A kez may have taken the owner's access away; the directory is the suite's to remove.
        if ((mode & S_IRWXU) != S_IRWXU) give_owner_full_access(held.get(), mode);
        const UniqueFd sub(::openat(held.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (sub.get() < 0) {
            leave("left " + path + " (" + os_error_text(errno) + ")");
            return;
        }
        const std::size_t left_before = left_.lines.size() + left_.left_out;
        empty(sub.get(), path + "/", depth + 1);
        const bool nothing_left_below = left_.lines.size() + left_.left_out == left_before;
        // Only the name is removed, and only while it still names the directory emptied.
        const Examined now = examine(dir, name.c_str());
        if (now.ok && !same_object(now.metadata, e.metadata)) {
            leave("left " + path + " (" + reason_text(changed_under_the_walk) + ")");
            return;
        }
        if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT &&
            nothing_left_below) {
            leave("left " + path + " (" + os_error_text(errno) + ")");
        }
    }

    std::uint64_t mount_;
    const SandboxDirectory::WalkSeam& seam_;
    SandboxLeftovers left_;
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

}  // namespace

SandboxDirectory SandboxDirectory::create() {
    // The spool is opened by a path SQLite refuses when any name on it is a link (/tmp may be
    // one), so the sandbox is named by where it really is.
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
    const Examined root = examine(fd_of(handle_), "");
    Lister lister(root.metadata.stx_mnt_id, max_entries, max_content, seam);
    lister.walk(fd_of(handle_), "", 0);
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
        const Examined root = examine(fd, "");
        Remover remover(root.metadata.stx_mnt_id, seam);
        if (root.ok && (root.metadata.stx_mode & S_IRWXU) != S_IRWXU) {
            ::fchmod(fd, (root.metadata.stx_mode & 07777) | S_IRWXU);
        }
        remover.empty(fd, "", 0);
        // The directory itself goes by its path, and only while the path still names it; a link
        // put in its place is the suite's name and is removed, never followed.
        const std::optional<Swap> swap = swapped();
        if (!swap) {
            if (::rmdir(path_.c_str()) != 0 && errno != ENOTEMPTY) {
                remover.leave("could not remove it: " + os_error_text(errno));
            }
        } else {
            std::string line = "its path named " + swap->found + ", not the sandbox";
            struct stat now {};
            if (::lstat(path_.c_str(), &now) == 0 && S_ISLNK(now.st_mode) &&
                ::unlink(path_.c_str()) == 0) {
                line += " (the link is removed)";
            }
            struct stat held {
            }, there{};
            if (!swap->held_at.empty() && ::fstat(fd, &held) == 0 &&
                ::lstat(swap->held_at.c_str(), &there) == 0 && same_file(held, there) &&
                ::rmdir(swap->held_at.c_str()) == 0) {
                line += "; the sandbox, moved to " + swap->held_at + ", is removed";
            } else if (!swap->held_at.empty()) {
                line += "; the sandbox, moved to " + swap->held_at + ", is left";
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
