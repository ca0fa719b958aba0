/*
 * Reads, writes, replaces and lists files in a sandbox, with the system calls that differ by
 * platform left to the functions of files_platform.hpp. Those report failure through errno, and
 * the code here turns it into a StepError that names the path. Files go through open, a check of
 * the open descriptor, and then the transfer, so the check applies to the very file that is used.
 * Writers either overwrite in place or fill a second file and rename it.
 */
#include "support/files.hpp"

#include <unistd.h>  // read, write, close (also in the Windows C runtime)

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "files_platform.hpp"
#include "process/os_error.hpp"
#include "process/unique_fd.hpp"
#include "support/step_error.hpp"
#include "text/utf8.hpp"

namespace support {
namespace {

// Takes errno by value, so building the message cannot change the error it reports.
[[noreturn]] void fail(const char* what, const SandboxPath& path, int errnum) {
    throw StepError(std::string(what) + " " + path.string() + ": " +
                    process::os_error_text(errnum));
}

// Fails naming what is there when the open file is not a regular file with one link.
void require_regular(int fd, const char* what, const SandboxPath& path) {
    // An empty kind means a regular file with one link.
    const std::string kind = kind_unless_regular(fd);
    if (!kind.empty()) {
        throw StepError(std::string(what) + " " + path.string() + ": found " + kind +
                        ", not a regular file");
    }
}

process::UniqueFd open_regular_file(const SandboxPath& path) {
    process::UniqueFd fd = open_for_reading(path);
    if (fd.get() < 0) fail("could not open", path, errno);
    require_regular(fd.get(), "could not read", path);
    return fd;
}

// Writes all of the bytes to the open file and closes it.
void write_all(process::UniqueFd fd, const SandboxPath& path, std::string_view bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        // A signal may interrupt the call before anything is written, so it is simply repeated. A
        // short write continues from the bytes already taken.
        if (n < 0 && errno == EINTR) continue;
        // A write that returns 0 sets no errno, so EIO stands in; looping on would never end.
        if (n <= 0) fail("could not write", path, n == 0 ? EIO : errno);
        written += static_cast<std::size_t>(n);
    }
    // close() is where some file systems report a failed write, so it is checked.
    if (::close(fd.release()) != 0) fail("could not write", path, errno);
}

}  // namespace

// Makes the directories from the root down: for "a/bc", first "a" (start moves from 0 to 2), then
// "a/bc" (start becomes 5 and the loop ends). An empty relative path makes nothing.
void create_directory_chain(const SandboxPath& path) {
    SandboxPath at(path.root());
    const std::string& relative = path.relative();
    for (std::size_t start = 0; start < relative.size();) {
        std::size_t slash = relative.find('/', start);
        if (slash == std::string::npos) slash = relative.size();
        at = at / std::string_view(relative).substr(start, slash - start);
        if (!make_directory(at)) fail("could not create directory", at, errno);
        start = slash + 1;
    }
}

void write_file(const SandboxPath& path, std::string_view bytes) {
    process::UniqueFd fd = open_for_writing(path);
    if (fd.get() < 0) fail("could not open", path, errno);
    // Must come before the truncation, or a file shared through a second link would lose its
    // content before it is refused.
    require_regular(fd.get(), "could not write", path);
    if (!truncate_open_file(fd.get())) fail("could not write", path, errno);
    write_all(std::move(fd), path, bytes);
}

// The target gets its new content by a rename, so a failed write leaves it as it was. The ".part"
// name is fixed, and a leftover regular file there is overwritten.
void place_file(const SandboxPath& path, std::string_view bytes) {
    const SandboxPath part = SandboxPath(path.root()) / (path.relative() + ".part");
    write_file(part, bytes);
    if (!rename_entry(part, path)) fail("could not rename into place", path, errno);
}

void replace_file(const SandboxPath& path, std::string_view bytes) {
    // A name of the suite's own for this process; one kez took already is passed over.
    static std::atomic<unsigned> next{0};
    for (int tries = 0;; ++tries) {
        const SandboxPath fresh = SandboxPath(path.root()) /
                                  (path.relative() + ".new-" + std::to_string(next.fetch_add(1)));
        process::UniqueFd fd = create_new_file(fresh);
        if (fd.get() < 0) {
            // Only a taken name leads to another try, with the next number; after 100 such retries
            // the error is reported.
            if (errno == EEXIST && tries < 100) continue;
            fail("could not create", fresh, errno);
        }
        write_all(std::move(fd), fresh, bytes);
        if (!rename_entry(fresh, path)) fail("could not rename into place", path, errno);
        return;
    }
}

std::string read_file(const SandboxPath& path) {
    const process::UniqueFd fd = open_regular_file(path);
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("could not read", path, errno);
        if (n == 0) break;
        // Tested before appending, so content never grows past the limit; a file of exactly
        // read_file_limit bytes is still accepted.
        if (content.size() + static_cast<std::size_t>(n) > read_file_limit) {
            throw StepError("could not read " + path.string() + ": it holds more than " +
                            std::to_string(read_file_limit) + " bytes");
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

// Has three kinds of answer: no value when nothing is there, an empty string for a regular file
// with one link, and otherwise a description. Callers must tell the first two apart.
std::optional<std::string> what_is_at(const SandboxPath& path) {
    switch (entry_kind(path)) {
        case EntryKind::none:
            return std::nullopt;
        case EntryKind::link:
            return "a symbolic link";
        case EntryKind::directory:
            return "a directory";
        default:
            break;
    }
    // The entry kind does not tell the number of links or the sort of special file, so the open
    // descriptor is asked.
    const process::UniqueFd fd = open_for_reading(path);
    if (fd.get() < 0) {
        return "an entry that cannot be opened (" + process::os_error_text(errno) + ")";
    }
    return kind_unless_regular(fd.get());
}

// A missing entry is accepted. Otherwise the file is opened just for its checks, which throw, and
// the descriptor is closed at once.
void refuse_unless_regular_file(const SandboxPath& path) {
    if (!path_exists(path)) return;
    open_regular_file(path);
}

std::string read_utf8_file(const SandboxPath& path) {
    std::string content = read_file(path);
    if (!text::is_valid_utf8(content))
        throw StepError("could not read " + path.string() + ": not valid UTF-8");
    return content;
}

std::vector<std::string> list_directory(const SandboxPath& directory) {
    std::vector<std::string> names;
    if (!list_names(directory, names)) fail("could not list", directory, errno);
    // list_names gives no particular order, so sorting makes results comparable between runs.
    std::sort(names.begin(), names.end());
    return names;
}

// Nothing at the path is an answer, EntryKind::none; only a failure to find out throws.
EntryKind entry_kind(const SandboxPath& path) {
    EntryKind kind = EntryKind::none;
    if (!examine_entry(path, kind)) fail("could not examine", path, errno);
    return kind;
}

bool path_exists(const SandboxPath& path) { return entry_kind(path) != EntryKind::none; }

EntryKind kind_through_link(const SandboxPath& path) {
    const EntryKind kind = entry_kind(path);
    return kind == EntryKind::link ? examine_through_link(path) : kind;
}

// Here the target of a link decides, whereas path_exists counts the link itself as something
// there.
bool entry_exists(const SandboxPath& path) { return kind_through_link(path) != EntryKind::none; }

}  // namespace support
