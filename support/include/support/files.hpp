// File steps of the fixtures and checks, on places below a case's sandbox. Each starts from the
// sandbox's held directory and goes one name at a time without following a link (see
// sandbox_path.hpp): a link a kez leaves on the way or at the end is an error, never a way out.
// Failures throw StepError with the generic message and an underlying error naming the path and
// the system's reason.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/sandbox_path.hpp"

namespace support {

// Creates each missing directory on the way.
void create_directory_chain(const SandboxPath& path);
// Creates or replaces the file with exactly these bytes. What is there already must be a regular
// file with one link (a second link would be a file outside the sandbox); it is not changed
// otherwise.
void write_file(const SandboxPath& path, std::string_view bytes);
// write_file under the name with ".part" added, then a rename to the name: a kez that reads the
// directory meanwhile finds the whole file or none.
void place_file(const SandboxPath& path, std::string_view bytes);
// Writes a fresh file of the suite's own beside the name and renames it over whatever stands there
// (a file of kez's, a link, a FIFO; not a directory, which fails it): how the suite sets a marker,
// whatever kez left at its name.
void replace_file(const SandboxPath& path, std::string_view bytes);
// Reads a whole file, which may be one kez made: it is opened without blocking (a FIFO in its place
// must not hang the suite), refused unless it is a regular file with one link (a link to /dev/zero
// must not fill memory, a hard link must not show an outside file) and refused when it holds more
// than read_file_limit bytes; each refusal says what was found.
std::string read_file(const SandboxPath& path);
inline constexpr std::size_t read_file_limit = 16 * 1024 * 1024;
// What is at the path when it is not a regular file with one link ("a symbolic link", "a FIFO",
// "a file with 2 links"); empty when it is one; nullopt when nothing is there. A link is not
// followed, nor is a FIFO waited for. Throws StepError when it cannot be told.
std::optional<std::string> what_is_at(const SandboxPath& path);
// Throws StepError, as read_file would, when something other than a regular file with one link is
// at `path`; a missing file is fine.
void refuse_unless_regular_file(const SandboxPath& path);
// Like read_file, but text that is not valid UTF-8 is an error.
std::string read_utf8_file(const SandboxPath& path);
// The names in a directory but "." and "..", in byte order.
std::vector<std::string> list_directory(const SandboxPath& directory);
// The path in UTF-8, the form SQLite takes file names in (Windows paths are UTF-16 inside).
inline std::string utf8_path(const std::filesystem::path& path) {
    const std::u8string bytes = path.u8string();
    return std::string(bytes.begin(), bytes.end());
}
enum class EntryKind { none, regular_file, directory, link, other };
// What is at the path; a link is not followed. Throws StepError when it cannot be told.
EntryKind entry_kind(const SandboxPath& path);
// True when there is anything at the path (a link itself, not followed), false when there is
// nothing or a name on the way is a file; any other error (a link on the way, a perch without
// permissions) throws. For the suite's own refusals; whether kez's entry is there is entry_exists.
bool path_exists(const SandboxPath& path);
// What the entry is as kez's contract says: what the file system gives metadata for at its path, a
// link at the last name followed. So a dangling link, or a loop, is EntryKind::none, and a link to
// a file a regular file; asking opens nothing. Errors as path_exists (a link on the way throws).
EntryKind kind_through_link(const SandboxPath& path);
// Whether the permission bits at the path (a link not followed) let its owner read and write it; on
// Windows, whether it is not read-only. False when nothing is there.
bool owner_can_read_and_write(const SandboxPath& path);
// Whether the entry exists so: kind_through_link is not none.
bool entry_exists(const SandboxPath& path);

}  // namespace support
