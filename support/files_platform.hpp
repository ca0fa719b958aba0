// The file steps of files.cpp on one platform. Each starts from the sandbox's held directory and
// never follows a link on the way or at the end. One file per platform.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "process/unique_fd.hpp"
#include "support/files.hpp"
#include "support/sandbox_path.hpp"

namespace support {

// Opens an existing entry to read it, binary and not inherited by a child; never blocks, even on a
// FIFO. A negative descriptor and errno on failure (ELOOP for a link).
process::UniqueFd open_for_reading(const SandboxPath& path);
// Opens the file to write it, creating it when missing; an existing one is not truncated here (see
// kind_unless_regular). A negative descriptor and errno on failure (ELOOP for a link).
process::UniqueFd open_for_writing(const SandboxPath& path);
// What the open file is when it is not a regular file with one link ("a FIFO", "a directory", "a
// file with 2 links"); empty when it is one. A file with a second link is shared with a place
// outside the sandbox, so it is neither read nor written.
std::string kind_unless_regular(int fd);
// Empties an open regular file; one that is empty already is left as it is.
bool truncate_open_file(int fd);
// What is at the path (a link is not followed); EntryKind::none when nothing is (ENOENT, or
// ENOTDIR on the way); false with errno when it cannot be told.
bool examine_entry(const SandboxPath& path, EntryKind& kind);
// Creates the directory when it is missing; a link or a file in its place is an error (errno).
bool make_directory(const SandboxPath& path);
// The names in the directory but "." and "..", in no particular order; errno on failure.
bool list_names(const SandboxPath& directory, std::vector<std::string>& names);
// Renames the entry at `from` (a link itself, not what it names) to `to`, in the same directory,
// replacing a file there; errno on failure.
bool rename_entry(const SandboxPath& from, const SandboxPath& to);

}  // namespace support
