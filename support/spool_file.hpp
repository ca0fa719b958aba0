// The spool's file as SQLite opens it: the suite examines it through the directory it holds, and
// SQLite's connection is kept only when the file it opened is the one examined. One
// implementation per platform (spool_file_posix.cpp, spool_file_windows.cpp).
//
// POSIX: the perch is opened from the sandbox's held directory, one name at a time, and held for
// as long as the connection; SQLite opens /proc/self/fd/<perch>/spool.db (and its journal, WAL and
// shared memory beside it) through a VFS that takes that name as it is, so what a kez renames or
// puts at the sandbox's path never comes into it. Every file SQLite opens there is checked on the
// descriptor it got, before SQLite sees it: a regular file with one link, and spool.db the object
// examined. Otherwise the open fails and nothing of the file is read or written.
// Windows: the sandbox is held without delete sharing; SQLite opens the full path, and the handle
// it got is checked after the open.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <optional>
#include <string>

#include "support/sandbox_path.hpp"

namespace support {

class HeldSpoolFile {
  public:
    // Holds the directory of `file` and examines `file` in it. Throws StepError when the directory
    // cannot be reached.
    explicit HeldSpoolFile(const SandboxPath& file);
    ~HeldSpoolFile();
    HeldSpoolFile(const HeldSpoolFile&) = delete;
    HeldSpoolFile& operator=(const HeldSpoolFile&) = delete;

    // The name SQLite opens, and the VFS it opens it with (nullptr: the default one).
    const std::string& sqlite_name() const;
    const char* vfs_name() const;

    // After a successful open: empty when the file the connection opened is the one examined (or,
    // where none was, a regular file with one link the open created); otherwise what it is ("a
    // file with 2 links").
    std::string check_opened(sqlite3* db) const;
    // After a failed open: what the suite refused SQLite's open of, when it did; empty otherwise.
    std::string refused() const;

    struct State;  // the platform's

  private:
    std::unique_ptr<State> state_;
};

}  // namespace support
