// The two walks below a sandbox's held directory, the listing and the removal, written once: how
// deep they go, how many leftovers a removal names, what each says of an entry it could not list,
// read or remove, and where the seams are that the race tests drive. What differs between the
// platforms is only how a directory is listed and an entry examined, opened, read and removed:
// each platform file (sandbox_posix.cpp, sandbox_windows.cpp) provides that as a type with
//
//   Directory   a held directory, movable, released when it goes; valid() says whether it is held
//   Entry       one listed name and what examining it found; `name` is its UTF-8 spelling
//   File        a file opened to be read, released when it goes; valid()
//
//   static bool list(const Directory&, std::vector<Entry>&, Failure&);
//       the entries but "." and "..", in byte order of their names
//   static Examined examine(const Directory&, Entry&);
//       what the entry is, never what a link leads to; the entry keeps what identifies the object
//   static Directory open_directory(const Directory&, const Entry&, Purpose, Failure&);
//   static File open_file(const Directory&, const Entry&, Failure&);
//   static std::string refusal(const File&);      "now a FIFO", "2 links, not read"; empty if fine
//   static long long read(const File&, char*, std::size_t, Failure&);      -1 on failure
//   static std::string read_link(const Directory&, const Entry&);          empty if unreadable
//   static std::optional<Failure> remove_file(const Directory&, const Entry&);
//   static std::optional<Failure> remove_directory(const Directory& parent, const Entry&,
//                                                  const Directory& emptied);
//
// Every act (open, remove) is on the object examined: a primitive that finds something else at the
// name (a swap by a leftover process between the look and the act) fails with Failure::changed and
// leaves what it found alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/sandbox_directory.hpp"

namespace support::walk {

// A walk holds one directory per level; a tree deeper than this is left, and named.
inline constexpr int deepest_level = 256;
// A removal names at most this many leftovers and counts the rest.
inline constexpr std::size_t named_leftovers = 10;

// Why a step on an entry did not happen.
struct Failure {
    enum class Kind {
        gone,         // nothing is at the name any more (a leftover process removed it)
        changed,      // something other than the object examined is there now
        other_mount,  // something was mounted there since it was examined
        not_empty,    // a directory still holds entries
        system,       // the system refused; `text` says why
    };
    Kind kind = Kind::system;
    std::string text;
};

inline std::string reason_text(const Failure& failure) {
    switch (failure.kind) {
        case Failure::Kind::changed:
            return "it changed while the suite looked at it";
        case Failure::Kind::other_mount:
            return "a mount point, not entered";
        default:
            return failure.text;
    }
}

// What examining an entry found.
struct Examined {
    SandboxEntry::Kind kind = SandboxEntry::Kind::other;
    std::uintmax_t size = 0;  // of a file
    // What an `other` is ("FIFO"); why an entry is `unexaminable`.
    std::string detail;
    bool gone = false;  // unexaminable because nothing is at the name any more
};

// What a directory is opened for: the listing reads it; the removal also empties it, and may
// first give the owner back the access a kez took away.
enum class Purpose { listing, removal };

template <class Platform>
class Lister {
  public:
    using Directory = typename Platform::Directory;
    using Entry = typename Platform::Entry;

    Lister(std::size_t max_entries, std::size_t max_content, const SandboxDirectory::WalkSeam& seam)
        : max_entries_(max_entries), max_content_(max_content), seam_(seam) {}

    void walk(const Directory& dir, const std::string& prefix, int depth) {
        std::vector<Entry> entries;
        Failure failure;
        if (!Platform::list(dir, entries, failure)) {
            add({prefix.empty() ? "." : prefix.substr(0, prefix.size() - 1),
                 SandboxEntry::Kind::unexaminable, 0,
                 "(could not list: " + reason_text(failure) + ")", std::nullopt});
        }
        for (Entry& entry : entries) describe(dir, entry, prefix + entry.name, depth);
    }

    SandboxListing take() { return std::move(listing_); }

  private:
    using Kind = SandboxEntry::Kind;

    void add(SandboxEntry entry) {
        if (listing_.entries.size() < max_entries_) {
            listing_.entries.push_back(std::move(entry));
        } else {
            ++listing_.left_out;
        }
    }

    void describe(const Directory& dir, Entry& entry, const std::string& path, int depth) {
        const Examined examined = Platform::examine(dir, entry);
        switch (examined.kind) {
            case Kind::unexaminable:
                add({path, Kind::unexaminable, 0, "(could not examine: " + examined.detail + ")",
                     std::nullopt});
                return;
            case Kind::directory:
                add({path, Kind::directory, 0, {}, std::nullopt});
                enter(dir, entry, path, depth);
                return;
            case Kind::file:
                add(file_entry(dir, entry, path, examined.size));
                return;
            case Kind::link:
                add({path, Kind::link, 0, Platform::read_link(dir, entry), std::nullopt});
                return;
            case Kind::mount_point:
            case Kind::other:
                add({path, examined.kind, 0, examined.detail, std::nullopt});
                return;
        }
    }

    void enter(const Directory& dir, const Entry& entry, const std::string& path, int depth) {
        if (depth >= deepest_level) {
            add({path, Kind::unexaminable, 0,
                 "(not entered: deeper than " + std::to_string(deepest_level) + " levels)",
                 std::nullopt});
            return;
        }
        if (seam_) seam_(path);
        Failure failure;
        const Directory sub = Platform::open_directory(dir, entry, Purpose::listing, failure);
        if (!sub.valid()) {
            add({path, Kind::unexaminable, 0, "(could not list: " + reason_text(failure) + ")",
                 std::nullopt});
            return;
        }
        walk(sub, path + "/", depth + 1);
    }

    SandboxEntry file_entry(const Directory& dir, const Entry& entry, const std::string& path,
                            std::uintmax_t size) {
        SandboxEntry shown{path, Kind::file, size, {}, std::nullopt};
        if (size > 0 && size <= max_content_ && listing_.entries.size() < max_entries_) {
            if (seam_) seam_(path);
            shown.content = read_small_file(dir, entry, shown.detail);
        }
        return shown;
    }

    // The bytes of the file, up to the content bound: read only when it is still the file examined
    // and has no second link (which would show a file outside the sandbox).
    std::optional<std::string> read_small_file(const Directory& dir, const Entry& entry,
                                               std::string& why) {
        Failure failure;
        const typename Platform::File file = Platform::open_file(dir, entry, failure);
        if (!file.valid()) {
            why = failure.kind == Failure::Kind::changed ? std::string("changed while being listed")
                                                         : "unreadable: " + reason_text(failure);
            return std::nullopt;
        }
        why = Platform::refusal(file);
        if (!why.empty()) return std::nullopt;
        std::string bytes(max_content_, '\0');
        std::size_t got = 0;
        while (got < max_content_) {
            const long long n =
                Platform::read(file, bytes.data() + got, max_content_ - got, failure);
            if (n < 0) {
                why = "unreadable: " + reason_text(failure);
                return std::nullopt;
            }
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        bytes.resize(got);
        return bytes;
    }

    std::size_t max_entries_, max_content_;
    const SandboxDirectory::WalkSeam& seam_;
    SandboxListing listing_;
};

template <class Platform>
class Remover {
  public:
    using Directory = typename Platform::Directory;
    using Entry = typename Platform::Entry;

    explicit Remover(const SandboxDirectory::WalkSeam& seam) : seam_(seam) {}

    // Removes everything below `dir`.
    void empty(const Directory& dir, const std::string& prefix, int depth) {
        std::vector<Entry> entries;
        Failure failure;
        if (!Platform::list(dir, entries, failure)) {
            const std::string why = "could not list it: " + reason_text(failure);
            leave(prefix.empty()
                      ? why
                      : "left " + prefix.substr(0, prefix.size() - 1) + " (" + why + ")");
        }
        for (Entry& entry : entries) remove(dir, entry, prefix + entry.name, depth);
    }

    void leave(std::string line) {
        if (left_.lines.size() < named_leftovers) {
            left_.lines.push_back(std::move(line));
        } else {
            ++left_.left_out;
        }
    }

    // Calls the seam, when there is one, with `relative`.
    void at_seam(const std::string& relative) const {
        if (seam_) seam_(relative);
    }

    // How many entries were left so far, named or counted.
    std::size_t left_count() const { return left_.lines.size() + left_.left_out; }

    SandboxLeftovers take() { return std::move(left_); }

  private:
    using Kind = SandboxEntry::Kind;

    void leave_entry(const std::string& path, const std::string& why) {
        leave("left " + path + " (" + why + ")");
    }

    // A link is removed as the entry it is; what it leads to is never opened.
    void remove(const Directory& dir, Entry& entry, const std::string& path, int depth) {
        const Examined examined = Platform::examine(dir, entry);
        if (examined.kind == Kind::unexaminable) {
            if (!examined.gone) leave_entry(path, examined.detail);
            return;
        }
        if (examined.kind == Kind::mount_point) {
            leave_entry(path, "a mount point, not entered");
            return;
        }
        const bool directory = examined.kind == Kind::directory;
        if (directory && depth >= deepest_level) {
            leave_entry(path,
                        "deeper than " + std::to_string(deepest_level) + " levels, not entered");
            return;
        }
        at_seam(path);
        if (!directory) {
            const std::optional<Failure> failure = Platform::remove_file(dir, entry);
            if (failure && failure->kind != Failure::Kind::gone) {
                leave_entry(path, reason_text(*failure));
            }
            return;
        }
        Failure failure;
        const Directory sub = Platform::open_directory(dir, entry, Purpose::removal, failure);
        if (!sub.valid()) {
            if (failure.kind != Failure::Kind::gone) leave_entry(path, reason_text(failure));
            return;
        }
        const std::size_t left_before = left_count();
        empty(sub, path + "/", depth + 1);
        const std::optional<Failure> not_removed = Platform::remove_directory(dir, entry, sub);
        // A directory that kept something is already accounted for by what it kept.
        if (not_removed && not_removed->kind != Failure::Kind::gone &&
            !(not_removed->kind == Failure::Kind::not_empty && left_count() != left_before)) {
            leave_entry(path, reason_text(*not_removed));
        }
    }

    const SandboxDirectory::WalkSeam& seam_;
    SandboxLeftovers left_;
};

}  // namespace support::walk
