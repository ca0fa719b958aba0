// A sandbox's directory, held from the moment it is made, and the walks that list and remove what
// is below it. One implementation file per platform.
//
// POSIX: a descriptor of the directory. Every listing and removal goes through it (openat,
// unlinkat, statx, never following a link), so a kez that moves the home away and puts a link to
// another directory in its place can neither have that directory listed as the sandbox nor have
// it removed; and neither walk enters another mount (a bind mount of the same file system too:
// mounts are told apart by their mount id, not by their device). Each step of a walk acts on the
// entry it examined: a directory is opened without following a link and entered, its mode changed
// or its contents read only when the opened object has the device and inode that were examined,
// so a leftover process that swaps an entry for another (a rename exchange with an outside
// directory, a link) between the look and the act finds the entry left alone and named.
// Windows: a handle opened without delete sharing, so the directory cannot be renamed or removed
// while the case holds it; the walks hold each directory without delete sharing, open entries
// relative to it never through a reparse point, and act only on the object listed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace support {

struct SandboxEntry {
    enum class Kind { directory, file, link, mount_point, other, unexaminable };
    std::string path;  // relative to the sandbox, '/' between names
    Kind kind = Kind::other;
    std::uintmax_t size = 0;  // of a file
    // A link's target, what an `other` is ("FIFO"), why an entry is `unexaminable` or a directory
    // could not be listed.
    std::string detail;
    // The bytes of a regular file no larger than the listing's bound; read without blocking.
    std::optional<std::string> content;
};

struct SandboxListing {
    std::vector<SandboxEntry> entries;  // depth first, names in byte order
    std::size_t left_out = 0;           // entries found beyond the bound, not described
};

// What a removal could not remove: one line per entry, "path: reason", at most a few of them.
struct SandboxLeftovers {
    std::vector<std::string> lines;
    std::size_t left_out = 0;  // entries left beyond the lines
    bool empty() const { return lines.empty(); }
};

class SandboxDirectory {
  public:
    // A new directory, named hook_chain-<unique>, under the system's temporary directory (TMPDIR
    // on POSIX, or /tmp when it is unset or empty). Throws StepError naming the temporary
    // directory and the system's reason.
    static SandboxDirectory create();
    // An existing directory; a link is not followed. Throws StepError.
    static SandboxDirectory open(const std::filesystem::path& path);

    // A run killed before it could remove its sandboxes (a SIGKILL, a test driver's timeout)
    // leaves them behind; create() marks each with its run (POSIX: an extended attribute holding
    // the process id and its start time, so a reused process id does not pass for the run). This
    // removes, under the temporary directory, the sandboxes whose run has ended: only directories
    // named as create() names them, marked, owned by this user, never through a link. Returns how
    // many were removed; 0 where runs are not marked (Windows, or a file system without extended
    // attributes).
    static std::size_t remove_those_of_ended_runs() noexcept;

    SandboxDirectory(SandboxDirectory&& other) noexcept
        : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {}
    SandboxDirectory& operator=(SandboxDirectory&& other) noexcept {
        if (this != &other) {
            close();
            path_ = std::move(other.path_);
            handle_ = std::exchange(other.handle_, -1);
        }
        return *this;
    }
    SandboxDirectory(const SandboxDirectory&) = delete;
    SandboxDirectory& operator=(const SandboxDirectory&) = delete;
    ~SandboxDirectory() { close(); }

    const std::filesystem::path& path() const { return path_; }
    // The descriptor (POSIX) or HANDLE (Windows) held, for the file steps below the directory
    // (files_*.cpp); -1 once released.
    std::intptr_t native_handle() const { return handle_; }

    // When the path no longer names the directory held, what it names now ("a link to /x", "another
    // directory", "nothing"), and where the held directory is now when the system says.
    struct Swap {
        std::string found;
        std::string held_at;
    };
    std::optional<Swap> swapped() const;

    // Called by a walk between examining an entry (`relative`, '/' between names; empty for the
    // sandbox itself, just before the removal takes its name away) and acting on it; tests put a
    // swap there to drive the race a leftover process could win. Empty otherwise.
    using WalkSeam = std::function<void(const std::string& relative)>;

    // Up to `max_entries` entries below the directory; files up to `max_content` bytes are read.
    SandboxListing list(std::size_t max_entries, std::size_t max_content,
                        const WalkSeam& seam = {}) const;

    // Removes everything below the directory and then the directory itself; a link is removed,
    // never followed, and a mount point is left as it is with everything below it. The directory
    // itself goes from the directory that holds it now (POSIX: reached from it by ".."), by its
    // name there, only while that name is still the directory held; whatever a kez put at its
    // path is named, never removed. Returns what is left; the directory is released either way.
    SandboxLeftovers remove_all(const WalkSeam& seam = {}) noexcept;
    // Leaves the directory on disk for the user and releases it. POSIX: the run's mark is taken
    // off first, so a later run does not remove it as one an ended run left behind.
    void keep() noexcept;

  private:
    SandboxDirectory(std::filesystem::path path, std::intptr_t handle)
        : path_(std::move(path)), handle_(handle) {}
    void close() noexcept;

    std::filesystem::path path_;
    std::intptr_t handle_ = -1;  // the descriptor or HANDLE; -1 when none is held
};

}  // namespace support
