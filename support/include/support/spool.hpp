// The agent's spool database as the suite seeds and reads it.
//
// Every connection: a thread-safe SQLite, the default VFS, read-write-create with URI names, no
// per-connection mutex (a connection never leaves its case's thread), extended result codes, and
// a 5000 ms busy timeout so a lock held inside kez is waited for. Failures throw StepError whose
// text carries SQLite's extended code and message.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "support/sandbox_path.hpp"

namespace support {

// The table as kez expects it; SQLite records it in the file with this exact spacing.
inline constexpr std::string_view spool_table_statement =
    "CREATE TABLE IF NOT EXISTS messages (\n"
    "            id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "            from_id TEXT NOT NULL,\n"
    "            body TEXT NOT NULL,\n"
    "            created_at INTEGER NOT NULL,\n"
    "            ttl_seconds INTEGER NOT NULL DEFAULT 0,\n"
    "            delivered INTEGER NOT NULL DEFAULT 0\n"
    "        )";

inline constexpr std::string_view seeded_sender = "friend";
inline constexpr std::string_view seeded_body = "Hello from integration test";

// An open connection to perch/spool.db, closed (failures ignored) when released. A case declares
// it after its SandboxHome, so it is closed before the sandbox is removed.
class SpoolConnection {
  public:
    explicit SpoolConnection(const SandboxPath& perch);
    SpoolConnection(SpoolConnection&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
    SpoolConnection& operator=(SpoolConnection&&) = delete;
    SpoolConnection(const SpoolConnection&) = delete;
    SpoolConnection& operator=(const SpoolConnection&) = delete;
    ~SpoolConnection() { sqlite3_close(db_); }

    sqlite3* get() const { return db_; }

  private:
    sqlite3* db_ = nullptr;
};

// How the seeding connection writes. `unsynced` skips SQLite's fsyncs (PRAGMA synchronous=OFF):
// the file's bytes are the same, only a machine crash during a case could lose them, and the
// sandbox is thrown away after the case anyway. `synced` is SQLite's default, kept for comparison.
enum class SeedWrites { unsynced, synced };

// Creates the table if needed and inserts the one pending row (friend, "Hello from integration
// test", created_at 0, ttl_seconds 0); the connection is closed again before this returns.
void seed_spool(const SandboxPath& perch, SeedWrites writes = SeedWrites::unsynced);
// The same with a message of the caller's choosing.
void seed_spool_message(const SandboxPath& perch, std::string_view sender, std::string_view body,
                        SeedWrites writes = SeedWrites::unsynced);

std::int64_t count_delivered(const SpoolConnection& spool);
std::int64_t count_pending(const SpoolConnection& spool);

}  // namespace support
