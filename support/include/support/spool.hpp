// The agent's spool database as the suite seeds and reads it. kez has had its hands on the file,
// so every connection treats it as untrusted:
//
// - Before SQLite opens it, spool.db is looked at without following a link and refused unless it
//   is a regular file with exactly one link: a symbolic or hard link to a database outside the
//   sandbox must be neither read nor written. A missing file is created only by a connection that
//   writes.
// - The file SQLite opens is the one examined (see spool_file.hpp): on POSIX it is opened through
//   the perch directory the connection holds, never by the sandbox's path, and every file SQLite
//   opens there (spool.db, its journal, WAL and shared memory) is checked on the descriptor it got
//   to be a regular file with one link, spool.db to be the object examined. A kez that renames
//   the sandbox and puts a forged spool, or a hard link to an outside database, at the old path
//   changes nothing outside and is not read. On Windows the handle SQLite opened is checked.
// - SQLITE_OPEN_NOFOLLOW, and SQLite opens each of its files with O_NOFOLLOW on its own. Windows'
//   VFS has no such check; the look before opening is what refuses a link there.
// - Read-only (no create) where the suite only reads; read-write-create where it seeds.
// - Untrusted schema: trusted_schema off, defensive mode, and kez's views and triggers switched
//   off, so no SQL of kez's runs in the suite beyond a table's own generated columns. `messages`
//   must be a table; a view (or a virtual table) in its place is refused.
// - Bounded work: each statement is interrupted after `SpoolLimits::time` on a steady clock (time
//   spent waiting for kez's lock, up to 5 s, is not counted) or `SpoolLimits::steps` virtual
//   machine steps; temporary storage stays in memory. Memory is bounded per connection, not by
//   SQLite's heap limits (which are per process and would fail other cases' connections): a value
//   is at most spool_value_limit bytes, and with views off the suite's statements (a count, a scan
//   in row order, an insert) need no sort and no temporary table.
//
// What kez made of the spool that the suite refuses is a SpoolRefused, a finding about kez that a
// case reports as the rule it breaks. Other failures throw StepError whose text carries SQLite's
// extended code and message.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/sandbox_path.hpp"
#include "support/step_error.hpp"

namespace support {

class HeldSpoolFile;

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

// The longest text or blob a spool connection reads or writes (SQLITE_LIMIT_LENGTH): far above the
// texts the suite seeds (tens of KiB at most).
inline constexpr int spool_value_limit = 1024 * 1024;

// What kez left that the suite will not open or read: spool.db not a regular file with one link,
// `messages` not a table, a statement stopped at its limits. finding() is the rule and what was
// found ("spool.db's messages should be a table, found a view"); what() is "step failed: " and
// the finding, for where no case turns it into a failed check.
class SpoolRefused : public StepError {
  public:
    explicit SpoolRefused(const std::string& finding) : StepError(finding), finding_(finding) {}
    const std::string& finding() const noexcept { return finding_; }

  private:
    std::string finding_;
};

// How much one statement may do before it is interrupted.
struct SpoolLimits {
    std::chrono::milliseconds time{5000};
    std::uint64_t steps = 200'000'000;  // virtual machine steps, counted in thousands
};

enum class SpoolAccess {
    read,   // read-only; a missing spool.db is an error
    write,  // read-write; a missing spool.db is created
};

// An open connection to perch/spool.db, closed (failures ignored) when released. A case declares
// it after its SandboxHome, so it is closed before the sandbox is removed.
class SpoolConnection {
  public:
    SpoolConnection(const SandboxPath& perch, SpoolAccess access, SpoolLimits limits = {});
    SpoolConnection(SpoolConnection&&) noexcept;
    SpoolConnection& operator=(SpoolConnection&&) = delete;
    SpoolConnection(const SpoolConnection&) = delete;
    SpoolConnection& operator=(const SpoolConnection&) = delete;
    ~SpoolConnection();

    // For tests that look at the file directly; the suite runs its statements through the calls
    // below, which restart the limits for each.
    sqlite3* get() const { return db_; }

    // Runs statements that return no rows; `what` names the step in an error.
    void exec(std::string_view sql, const std::string& what) const;

    // What `messages` is in the file ("table", "view", "virtual", "shadow") and the statement
    // that made it; nullopt when there is none.
    struct Found {
        std::string type;
        std::string sql;
    };
    std::optional<Found> messages() const;
    // Throws SpoolRefused unless `messages` is a table or missing.
    void refuse_unless_messages_is_a_table() const;

  private:
    friend class SpoolQuery;
    struct Budget;
    std::unique_ptr<HeldSpoolFile> file_;  // held for as long as the connection is open
    sqlite3* db_ = nullptr;
    std::unique_ptr<Budget> budget_;  // where SQLite's progress and busy handlers point
};

// One statement on a spool, stepped under the connection's limits.
class SpoolQuery {
  public:
    // `what` names the work in an error ("counting its delivered rows").
    SpoolQuery(const SpoolConnection& spool, std::string_view sql, std::string what);
    ~SpoolQuery();
    SpoolQuery(const SpoolQuery&) = delete;
    SpoolQuery& operator=(const SpoolQuery&) = delete;

    sqlite3_stmt* get() const { return stmt_; }
    // True with a row, false when done. Throws SpoolRefused when a limit stops it, StepError on
    // any other error.
    bool next();
    // Makes the statement ready to run again with new values; the limits restart with it.
    void reset();

  private:
    const SpoolConnection& spool_;
    std::string what_;
    sqlite3_stmt* stmt_ = nullptr;
    bool started_ = false;
};

// Whether anything (a link included, never followed) is at perch/spool.db.
bool spool_file_exists(const SandboxPath& perch);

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
// One pending row for each body, in their order, in one transaction on one connection: all of them
// or (when this throws) none.
void seed_spool_messages(const SandboxPath& perch, std::string_view sender,
                         const std::vector<std::string>& bodies,
                         SeedWrites writes = SeedWrites::unsynced);

std::int64_t count_delivered(const SpoolConnection& spool);
std::int64_t count_pending(const SpoolConnection& spool);

// What a case reads of perch/spool.db after kez ran: the counts, or, when the suite refused to read
// the spool, what it found instead (a SpoolRefused's finding), for the case to fail on, naming the
// rule. Other errors throw StepError.
struct SpoolRows {
    std::string refused;  // empty when the rows were read
    std::int64_t delivered = 0;
    std::int64_t pending = 0;
};
SpoolRows read_spool_rows(const SandboxPath& perch);

}  // namespace support
