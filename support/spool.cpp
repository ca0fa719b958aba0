#include "support/spool.hpp"

#include <cstdint>
#include <string>

#include "support/files.hpp"
#include "support/kez_names.hpp"
#include "support/step_error.hpp"

namespace support {
namespace {

std::string sqlite_error(const std::string& what, sqlite3* db, int code) {
    const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    const int extended = db != nullptr ? sqlite3_extended_errcode(db) : code;
    return what + ": " + message + " (SQLite error " + std::to_string(extended) + ")";
}

class Statement {
  public:
    Statement(sqlite3* db, std::string_view sql) : db_(db) {
        const int rc =
            sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), 0, &stmt_, nullptr);
        if (rc != SQLITE_OK)
            throw StepError(sqlite_error("could not prepare \"" + std::string(sql) + "\"", db, rc));
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    sqlite3_stmt* get() const { return stmt_; }
    int step(const char* what) {
        const int rc = sqlite3_step(stmt_);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) throw StepError(sqlite_error(what, db_, rc));
        return rc;
    }

  private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

void bind(sqlite3* db, int rc) {
    if (rc != SQLITE_OK) throw StepError(sqlite_error("could not bind a value", db, rc));
}

std::int64_t count(const SpoolConnection& spool, std::string_view sql) {
    Statement query(spool.get(), sql);
    if (query.step("could not count spool rows") != SQLITE_ROW) {
        throw StepError("\"" + std::string(sql) + "\" returned no row");
    }
    if (sqlite3_column_type(query.get(), 0) != SQLITE_INTEGER) {
        throw StepError("\"" + std::string(sql) + "\" returned a value that is not an integer");
    }
    return sqlite3_column_int64(query.get(), 0);
}

void exec(const SpoolConnection& spool, const std::string& sql, const std::string& what) {
    char* message = nullptr;
    const int rc = sqlite3_exec(spool.get(), sql.c_str(), nullptr, nullptr, &message);
    sqlite3_free(message);
    if (rc != SQLITE_OK) throw StepError(sqlite_error(what, spool.get(), rc));
}

// SQLite refuses, with a bare "unable to open database file", a database whose path leaves no room
// for the "-journal" suffix within the default VFS's longest path.
std::size_t sqlite_longest_path() {
    constexpr std::size_t journal_suffix = 8;
    const sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    if (vfs == nullptr || vfs->mxPathname <= static_cast<int>(journal_suffix)) return SIZE_MAX;
    return static_cast<std::size_t>(vfs->mxPathname) - journal_suffix;
}

}  // namespace

SpoolConnection::SpoolConnection(const SandboxPath& perch) {
    if (sqlite3_threadsafe() == 0) {
        throw StepError("could not open the spool: SQLite was built without thread safety");
    }
    const std::string path = (perch / kez::spool_file).string();
    // SQLite would wait forever for the first page of a FIFO.
    refuse_unless_regular_file(perch / kez::spool_file);
    constexpr int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                          SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(utf8_path(path).c_str(), &db, flags, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_busy_timeout(db, 5000);
    if (rc != SQLITE_OK) {
        const std::size_t longest = sqlite_longest_path();
        const std::string error = (rc & 0xff) == SQLITE_CANTOPEN && path.size() > longest
                                      ? "could not open " + path + ": the path is too long (" +
                                            std::to_string(path.size()) +
                                            " bytes; SQLite opens at most " +
                                            std::to_string(longest) + ")"
                                      : sqlite_error("could not open " + path, db, rc);
        sqlite3_close(db);
        throw StepError(error);
    }
    db_ = db;
}

void seed_spool(const SandboxPath& perch, SeedWrites writes) {
    seed_spool_message(perch, seeded_sender, seeded_body, writes);
}

void seed_spool_message(const SandboxPath& perch, std::string_view sender, std::string_view body,
                        SeedWrites writes) {
    const SpoolConnection spool(perch);
    if (writes == SeedWrites::unsynced) {
        exec(spool, "PRAGMA synchronous=OFF", "could not turn off synchronous writes");
    }
    exec(spool, std::string(spool_table_statement), "could not create the messages table");

    Statement insert(spool.get(),
                     "INSERT INTO messages (from_id, body, created_at, ttl_seconds) "
                     "VALUES (?1, ?2, ?3, ?4)");
    bind(spool.get(), sqlite3_bind_text(insert.get(), 1, sender.data(),
                                        static_cast<int>(sender.size()), SQLITE_STATIC));
    bind(spool.get(), sqlite3_bind_text(insert.get(), 2, body.data(), static_cast<int>(body.size()),
                                        SQLITE_STATIC));
    bind(spool.get(), sqlite3_bind_int64(insert.get(), 3, 0));
    bind(spool.get(), sqlite3_bind_int64(insert.get(), 4, 0));
    insert.step("could not insert the seeded message");
}

std::int64_t count_delivered(const SpoolConnection& spool) {
    return count(spool, "SELECT COUNT(*) FROM messages WHERE delivered = 1");
}

std::int64_t count_pending(const SpoolConnection& spool) {
    return count(spool, "SELECT COUNT(*) FROM messages WHERE delivered = 0");
}

}  // namespace support
