/*
 * Keeps messages in a SQLite table and moves them from waiting to delivered. add inserts a row;
 * drain reads the waiting rows, passes them to a callback and marks them, all in one write
 * transaction. has_pending looks for such a row under the same lock. Both use waiting_condition,
 * whose ?1 is the current time in the unit of created_at, so the two agree on what is waiting.
 */
#include "spool.hpp"

#include "layout.hpp"

namespace kez {
namespace {

// Runs at every open and leaves an existing table as it is. AUTOINCREMENT never reuses an id, so
// drain's ORDER BY id gives the order of insertion.
constexpr const char* create_table_sql =
    "CREATE TABLE IF NOT EXISTS messages (\n"
    "            id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "            from_id TEXT NOT NULL,\n"
    "            body TEXT NOT NULL,\n"
    "            created_at INTEGER NOT NULL,\n"
    "            ttl_seconds INTEGER NOT NULL DEFAULT 0,\n"
    "            delivered INTEGER NOT NULL DEFAULT 0\n"
    "        )";

// A row is waiting while it is undelivered and either has no time to live or has not outlived it.
constexpr const char* waiting_condition =
    "delivered = 0 AND (ttl_seconds <= 0 OR created_at + ttl_seconds > ?1)";

// Owns one prepared statement for the length of a scope. It must end before its Spool does,
// because sqlite3_close refuses to close a connection that still has unfinalized statements.
class Statement {
  public:
    Statement(sqlite3* db, const std::string& sql) : db_(db) {
        if (sqlite3_prepare_v3(db, sql.c_str(), -1, 0, &stmt_, nullptr) != SQLITE_OK) {
            throw SpoolError(sqlite3_errmsg(db));
        }
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    sqlite3_stmt* get() const { return stmt_; }
    // SQLITE_ROW or SQLITE_DONE; anything else throws.
    int step() {
        const int rc = sqlite3_step(stmt_);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) throw SpoolError(sqlite3_errmsg(db_));
        return rc;
    }

  private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

std::string column_text(sqlite3_stmt* stmt, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    // The text is fetched before its size, as the fetch may convert the value and change its
    // length. Using the size keeps zero bytes inside the text.
    return text == nullptr
               ? std::string()
               : std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
}

}  // namespace

Spool::Spool(const std::filesystem::path& path, bool create, std::chrono::milliseconds busy_wait) {
    // NOMUTEX drops the connection's own locking, so two threads must not use one Spool at the
    // same time. Without CREATE, a missing file is an error.
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) |
                      SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    const int rc = sqlite3_open_v2(utf8_path(path).c_str(), &db_, flags, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db_, static_cast<int>(busy_wait.count()));
        try {
            exec(create_table_sql);
            return;
        } catch (...) {
            // A constructor that throws gets no destructor call, so the connection is closed here.
            sqlite3_close(db_);
            throw;
        }
    }
    // Copied before the close, because the error text belongs to the connection. The handle is
    // null when SQLite could not allocate it.
    const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    throw SpoolError("cannot open " + path.string() + ": " + message);
}

Spool::~Spool() { sqlite3_close(db_); }

void Spool::exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error != nullptr ? error : sqlite3_errmsg(db_);
        sqlite3_free(error);
        throw SpoolError(message);
    }
}

void Spool::add(const std::string& from, const std::string& body, std::int64_t created_at,
                std::int64_t ttl_seconds) {
    Statement insert(db_,
                     "INSERT INTO messages (from_id, body, created_at, ttl_seconds) "
                     "VALUES (?1, ?2, ?3, ?4)");
    // SQLITE_STATIC makes SQLite use the caller's bytes without copying; from and body outlive the
    // statement, so they stay valid through step().
    sqlite3_bind_text(insert.get(), 1, from.data(), static_cast<int>(from.size()), SQLITE_STATIC);
    sqlite3_bind_text(insert.get(), 2, body.data(), static_cast<int>(body.size()), SQLITE_STATIC);
    sqlite3_bind_int64(insert.get(), 3, created_at);
    sqlite3_bind_int64(insert.get(), 4, ttl_seconds);
    insert.step();
}

std::size_t Spool::drain(std::int64_t now,
                         const std::function<bool(const std::vector<SpoolMessage>&)>& hand_over) {
    // IMMEDIATE takes the write lock up front, so two concurrent drains cannot both read a row.
    exec("BEGIN IMMEDIATE");
    try {
        std::vector<SpoolMessage> waiting;
        {
            Statement select(db_, std::string("SELECT id, from_id, body FROM messages WHERE ") +
                                      waiting_condition + " ORDER BY id");
            // A row with created_at 100 and ttl_seconds 60 still waits at now 159 but not at 160,
            // since 160 > 160 is false.
            sqlite3_bind_int64(select.get(), 1, now);
            while (select.step() == SQLITE_ROW) {
                waiting.push_back({sqlite3_column_int64(select.get(), 0),
                                   column_text(select.get(), 1), column_text(select.get(), 2)});
            }
        }
        // With nothing waiting the callback is not called. That case and a refusal both return 0
        // and leave the rows unmarked.
        if (waiting.empty() || !hand_over(waiting)) {
            exec("ROLLBACK");
            return 0;
        }
        Statement mark(db_,
                       std::string("UPDATE messages SET delivered = 1 WHERE ") + waiting_condition);
        // The same condition and the same now as in the select, with other writers locked out, so
        // the rows marked are those that were read.
        sqlite3_bind_int64(mark.get(), 1, now);
        mark.step();
        exec("COMMIT");
        return waiting.size();
    } catch (...) {
        // Calls SQLite directly because exec could throw and replace the exception under way,
        // which may come from the callback.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

bool Spool::has_pending(std::int64_t now) {
    // Under the write lock, as drain takes it: a drain under way has then ended, and what it took
    // is no longer pending.
    exec("BEGIN IMMEDIATE");
    bool pending = false;
    try {
        Statement select(
            db_, std::string("SELECT 1 FROM messages WHERE ") + waiting_condition + " LIMIT 1");
        sqlite3_bind_int64(select.get(), 1, now);
        pending = select.step() == SQLITE_ROW;
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    // Nothing was written, so the rollback only releases the lock.
    exec("ROLLBACK");
    return pending;
}

}  // namespace kez
