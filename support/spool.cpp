/*
 * Opens the spool database in a perch, runs SQL on it within a step and time budget, and uses that
 * to seed and count messages. A connection first has its file examined and held, then opens and
 * configures it. From then on, exec and SpoolQuery share the connection's one budget, which
 * SQLite's progress and busy callbacks update while a statement runs. SpoolRefused reports a file
 * or messages object of the wrong kind, or a statement that used up its budget; other failures
 * here are thrown as StepError. Queries must end before their connection does.
 */
#include "support/spool.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>

#include "spool_file.hpp"
#include "support/files.hpp"
#include "support/kez_names.hpp"
#include "support/step_error.hpp"

namespace support {

namespace {

using Clock = std::chrono::steady_clock;

// How often SQLite calls the progress handler, in virtual machine steps.
constexpr int steps_per_progress_call = 1000;
// How long a statement waits in all for a lock kez holds.
constexpr std::chrono::milliseconds longest_lock_wait{5000};

// With a connection, the text and number come from its last error and `code` goes unused, so call
// this before another SQLite call on `db` replaces that error. `code` counts only when `db` is
// null.
std::string sqlite_error(const std::string& what, sqlite3* db, int code) {
    const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    const int extended = db != nullptr ? sqlite3_extended_errcode(db) : code;
    return what + ": " + message + " (SQLite error " + std::to_string(extended) + ")";
}

// SQLite refuses, with a bare "unable to open database file", a database whose path leaves no room
// for the "-journal" suffix within the default VFS's longest path.
std::size_t sqlite_longest_path() {
    constexpr std::size_t journal_suffix = 8;
    const sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    // SIZE_MAX stands for no known limit, so open_error never blames the length then. The test
    // also keeps the subtraction below from wrapping. An mxPathname of 512 gives 504.
    if (vfs == nullptr || vfs->mxPathname <= static_cast<int>(journal_suffix)) return SIZE_MAX;
    return static_cast<std::size_t>(vfs->mxPathname) - journal_suffix;
}

// `path` names the file in the message; `sqlite_name` is what SQLite was given.
std::string open_error(const std::string& path, const std::string& sqlite_name, sqlite3* db,
                       int rc) {
    if (rc == SQLITE_CANTOPEN_SYMLINK) {
        return "could not open " + path + ": a component of the path is a symbolic link";
    }
    const std::size_t longest = sqlite_longest_path();
    // The low byte is the primary code, so every extended form of SQLITE_CANTOPEN matches. The
    // length tested is that of the name SQLite was given, which may differ from the path shown.
    if ((rc & 0xff) == SQLITE_CANTOPEN && sqlite_name.size() > longest) {
        return "could not open " + path + ": the path is too long (" +
               std::to_string(sqlite_name.size()) + " bytes; SQLite opens at most " +
               std::to_string(longest) + ")";
    }
    return sqlite_error("could not open " + path, db, rc);
}

[[noreturn]] void refuse_spool(const std::string& found) {
    throw SpoolRefused(std::string(kez::spool_file) +
                       " should be a regular file with one link, found " + found);
}

// The look before opening: what is at the path must be a regular file with one link (a FIFO would
// also keep SQLite waiting for its first page for ever). Missing is fine where the connection may
// create the file.
void refuse_unless_lone_regular_file(const SandboxPath& path, SpoolAccess access) {
    // Three outcomes: no value means nothing is there, an empty string means the file is
    // acceptable, and other text describes what was found and goes into the refusal.
    const std::optional<std::string> found = what_is_at(path);
    if (!found) {
        if (access == SpoolAccess::write) return;
        throw StepError("could not open " + path.string() + ": there is no such file");
    }
    if (!found->empty()) refuse_spool(*found);
}

void configure(sqlite3* db, int op, int value, const char* what) {
    if (sqlite3_db_config(db, op, value, nullptr) != SQLITE_OK) {
        throw StepError(sqlite_error(std::string("could not ") + what, db, SQLITE_ERROR));
    }
}

}  // namespace

struct SpoolConnection::Budget {
    SpoolLimits limits;
    Clock::time_point deadline;
    std::uint64_t steps = 0;
    Clock::duration waited{};
    // Tells a stop made by on_progress from any other SQLITE_INTERRUPT; exec and SpoolQuery::next
    // turn only the former into SpoolRefused.
    enum class Stop { none, time, steps } stopped = Stop::none;

    // Starts a new allowance for one statement; `limits` stays as it was set. Clearing `stopped`
    // matters, as on_progress would otherwise go on interrupting each later statement.
    void restart() {
        deadline = Clock::now() + limits.time;
        steps = 0;
        waited = {};
        stopped = Stop::none;
    }

    // Steps are counted a whole interval at a time, so a stop comes at the first call past the
    // limit: with a limit of 2500 steps, the third call reaches 3000 and stops. When both limits
    // are passed, time is the one reported. A nonzero return makes SQLite end the statement with
    // SQLITE_INTERRUPT.
    static int on_progress(void* self) {
        Budget& b = *static_cast<Budget*>(self);
        b.steps += steps_per_progress_call;
        if (b.steps > b.limits.steps) b.stopped = Stop::steps;
        if (Clock::now() > b.deadline) b.stopped = Stop::time;
        return b.stopped != Stop::none;
    }

    // Naps of 1, 2, 4 ... up to 32 ms, 5 s in all; the time napped moves the deadline, so a lock
    // held by kez never counts as the statement's own work.
    static int on_busy(void* self, int count) {
        Budget& b = *static_cast<Budget*>(self);
        // `waited` adds up over all the locks one statement meets, while SQLite starts `count`
        // again for each. The test precedes the nap, so the total can pass the limit by one nap.
        // Returning 0 makes SQLite give up with SQLITE_BUSY, which ends as a StepError.
        if (b.waited >= longest_lock_wait) return 0;
        const auto nap = std::chrono::milliseconds(1 << std::min(count, 5));
        // The nap is measured because sleep_for may sleep longer than asked, and the excess would
        // otherwise be charged to the statement.
        const Clock::time_point before = Clock::now();
        std::this_thread::sleep_for(nap);
        const Clock::duration napped = Clock::now() - before;
        b.waited += napped;
        b.deadline += napped;
        return 1;
    }

    // Call only after a stop: any state other than `steps` is worded as time. Whole seconds are
    // shortened, so 5000 gives "5 s" and 1500 gives "1500 ms".
    std::string stop_text(const std::string& what) const {
        const auto ms = limits.time.count();
        const std::string limit = stopped == Stop::steps ? std::to_string(limits.steps) + " steps"
                                  : ms % 1000 == 0       ? std::to_string(ms / 1000) + " s"
                                                         : std::to_string(ms) + " ms";
        return std::string(kez::spool_file) + "'s messages should be quick to read, stopped " +
               what + " after " + limit;
    }
};

SpoolConnection::SpoolConnection(const SandboxPath& perch, SpoolAccess access, SpoolLimits limits)
    : budget_(std::make_unique<Budget>()) {
    budget_->limits = limits;
    budget_->restart();
    if (sqlite3_threadsafe() == 0) {
        throw StepError("could not open the spool: SQLite was built without thread safety");
    }
    const SandboxPath file = perch / kez::spool_file;
    refuse_unless_lone_regular_file(file, access);
    // Read access never creates the file. SQLITE_OPEN_EXRESCODE makes the open return extended
    // codes, which open_error needs to recognise a symbolic link. SQLITE_OPEN_NOMUTEX leaves the
    // connection without its own lock, so two threads must not use it at once.
    const int flags = (access == SpoolAccess::read ? SQLITE_OPEN_READONLY
                                                   : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
                      SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    file_ = std::make_unique<HeldSpoolFile>(file);
    int rc = sqlite3_open_v2(file_->sqlite_name().c_str(), &db_, flags, file_->vfs_name());
    if (rc != SQLITE_OK) {
        // The message is built before the close because its text belongs to the connection. SQLite
        // usually hands back a connection even when the open fails, and it must still be closed.
        const std::string error = open_error(file.string(), file_->sqlite_name(), db_, rc);
        sqlite3_close(db_);
        db_ = nullptr;
        // A refusal by the held file explains the failure better than SQLite's general error, so
        // it wins.
        const std::string refused = file_->refused();
        if (!refused.empty()) refuse_spool(refused);
        throw StepError(error);
    }
    // A constructor that throws never reaches the destructor, so the connection is closed by hand
    // here. `file_` is released after that, during unwinding.
    try {
        const std::string opened = file_->check_opened(db_);
        if (!opened.empty()) refuse_spool(opened);
        // These settings precede every statement, because the schema is stored in the file and
        // could otherwise bring views, triggers and function calls of its own into the SQL run
        // here.
        configure(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, "turn on defensive mode");
        configure(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, "stop trusting the schema");
        configure(db_, SQLITE_DBCONFIG_ENABLE_VIEW, 0, "switch views off");
        configure(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, "switch triggers off");
        sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, spool_value_limit);
        sqlite3_limit(db_, SQLITE_LIMIT_ATTACHED, 0);
        sqlite3_limit(db_, SQLITE_LIMIT_WORKER_THREADS, 0);
        // SQLite keeps this raw pointer for as long as the connection is open. The budget lives on
        // the heap so that its address stays the same when the SpoolConnection is moved.
        sqlite3_progress_handler(db_, steps_per_progress_call, &Budget::on_progress, budget_.get());
        rc = sqlite3_busy_handler(db_, &Budget::on_busy, budget_.get());
        if (rc != SQLITE_OK) throw StepError(sqlite_error("could not set a busy handler", db_, rc));
        exec("PRAGMA temp_store=MEMORY", "could not keep temporary storage in memory");
    } catch (...) {
        sqlite3_close(db_);
        throw;
    }
}

// The source is left with a null handle, which its destructor closes as a no-op. Don't move a
// connection while a SpoolQuery is using it: the query would look for the budget in the emptied
// source.
SpoolConnection::SpoolConnection(SpoolConnection&& other) noexcept
    : file_(std::move(other.file_)),
      db_(std::exchange(other.db_, nullptr)),
      budget_(std::move(other.budget_)) {}

// The connection goes before the directory it opens its files through.
SpoolConnection::~SpoolConnection() { sqlite3_close(db_); }

// Rows are discarded. A statement that fails ends the loop, leaving the ones before it executed;
// `what` opens the error message.
void SpoolConnection::exec(std::string_view sql, const std::string& what) const {
    // One statement at a time, each with the whole budget.
    const char* rest = sql.data();
    const char* const end = sql.data() + sql.size();
    while (rest < end) {
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        int rc = sqlite3_prepare_v2(db_, rest, static_cast<int>(end - rest), &stmt, &tail);
        if (rc != SQLITE_OK) throw StepError(sqlite_error(what, db_, rc));
        rest = tail;
        if (stmt == nullptr) continue;  // white space or a comment
        budget_->restart();
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        }
        // Finalized before either throw, since sqlite3_close refuses to close a connection that
        // still has statements.
        sqlite3_finalize(stmt);
        if (rc == SQLITE_INTERRUPT && budget_->stopped != Budget::Stop::none) {
            throw SpoolRefused(budget_->stop_text("running \"" + std::string(sql) + "\""));
        }
        if (rc != SQLITE_DONE) throw StepError(sqlite_error(what, db_, rc));
    }
}

// Gives nothing when main has no object of that name. The left join keeps the row even without a
// matching schema entry, and its SQL then reads as an empty string.
std::optional<SpoolConnection::Found> SpoolConnection::messages() const {
    SpoolQuery query(*this,
                     "SELECT t.type, s.sql FROM pragma_table_list('messages') AS t "
                     "LEFT JOIN sqlite_schema AS s ON s.name = t.name WHERE t.schema = 'main'",
                     "looking up what its messages is");
    if (!query.next()) return std::nullopt;
    const auto text = [&](int column) {
        const unsigned char* value = sqlite3_column_text(query.get(), column);
        return value != nullptr ? std::string(reinterpret_cast<const char*>(value)) : "";
    };
    return Found{text(0), text(1)};
}

// A missing messages passes; a later query on it then fails while being prepared, as a StepError.
// Types without a case of their own are named directly, so "shadow" becomes "a shadow table".
void SpoolConnection::refuse_unless_messages_is_a_table() const {
    const std::optional<Found> found = messages();
    if (!found || found->type == "table") return;
    const std::string kind = found->type == "view"      ? "a view"
                             : found->type == "virtual" ? "a virtual table"
                                                        : "a " + found->type + " table";
    throw SpoolRefused(std::string(kez::spool_file) + "'s messages should be a table, found " +
                       kind);
}

// Compiles only the first statement in `sql`, as no tail is asked for.
SpoolQuery::SpoolQuery(const SpoolConnection& spool, std::string_view sql, std::string what)
    : spool_(spool), what_(std::move(what)) {
    const int rc = sqlite3_prepare_v3(spool.get(), sql.data(), static_cast<int>(sql.size()), 0,
                                      &stmt_, nullptr);
    if (rc != SQLITE_OK) {
        throw StepError(
            sqlite_error("could not prepare \"" + std::string(sql) + "\"", spool.get(), rc));
    }
}

SpoolQuery::~SpoolQuery() { sqlite3_finalize(stmt_); }

// The budget starts at the first step and covers all rows of the run, including time the caller
// spends between calls. Since it belongs to the connection, starting another query or an exec
// restarts it for this one too.
bool SpoolQuery::next() {
    SpoolConnection::Budget& budget = *spool_.budget_;
    if (!started_) budget.restart();
    started_ = true;
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    if (rc == SQLITE_INTERRUPT && budget.stopped != SpoolConnection::Budget::Stop::none) {
        throw SpoolRefused(budget.stop_text(what_));
    }
    throw StepError(sqlite_error("could not read the spool (" + what_ + ")", spool_.get(), rc));
}

// The result of sqlite3_reset is ignored because it only repeats a failure that next has already
// thrown. Parameters are NULL again until bound, and the next run gets a new budget.
void SpoolQuery::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    started_ = false;
}

bool spool_file_exists(const SandboxPath& perch) { return path_exists(perch / kez::spool_file); }

namespace {

std::int64_t count(const SpoolConnection& spool, std::string_view sql, const std::string& what) {
    spool.refuse_unless_messages_is_a_table();
    SpoolQuery query(spool, sql, what);
    if (!query.next()) throw StepError("\"" + std::string(sql) + "\" returned no row");
    // sqlite3_column_int64 would silently convert NULL or text to a number, such as 0, so the type
    // is checked first.
    if (sqlite3_column_type(query.get(), 0) != SQLITE_INTEGER) {
        throw StepError("\"" + std::string(sql) + "\" returned a value that is not an integer");
    }
    return sqlite3_column_int64(query.get(), 0);
}

// Takes the result of a sqlite3_bind call. A text longer than spool_value_limit is reported here,
// before the insert runs.
void bind(sqlite3* db, int rc) {
    if (rc != SQLITE_OK) throw StepError(sqlite_error("could not bind a value", db, rc));
}

}  // namespace

void seed_spool(const SandboxPath& perch, SeedWrites writes) {
    seed_spool_message(perch, seeded_sender, seeded_body, writes);
}

void seed_spool_message(const SandboxPath& perch, std::string_view sender, std::string_view body,
                        SeedWrites writes) {
    seed_spool_messages(perch, sender, {std::string(body)}, writes);
}

// Creates the file and table if needed. With no bodies, the table is still created and an empty
// transaction committed.
void seed_spool_messages(const SandboxPath& perch, std::string_view sender,
                         const std::vector<std::string>& bodies, SeedWrites writes) {
    const SpoolConnection spool(perch, SpoolAccess::write);
    // Has to come before BEGIN, as SQLite does not change this setting inside a transaction.
    if (writes == SeedWrites::unsynced) {
        spool.exec("PRAGMA synchronous=OFF", "could not turn off synchronous writes");
    }
    // A view or virtual table of that name makes this a no-op; it is refused next.
    spool.exec(spool_table_statement, "could not create the messages table");
    spool.refuse_unless_messages_is_a_table();
    // The rows in one transaction: a connection that throws rolls them back as it closes.
    spool.exec("BEGIN IMMEDIATE", "could not begin seeding");

    SpoolQuery insert(spool,
                      "INSERT INTO messages (from_id, body, created_at, ttl_seconds) "
                      "VALUES (?1, ?2, ?3, ?4)",
                      "inserting a row");
    sqlite3* db = spool.get();
    for (const std::string& body : bodies) {
        // SQLITE_STATIC makes SQLite keep the pointer without copying, so `sender` and `body` must
        // stay unchanged until the step is done; the reset below drops them before the next body.
        bind(db, sqlite3_bind_text(insert.get(), 1, sender.data(), static_cast<int>(sender.size()),
                                   SQLITE_STATIC));
        bind(db, sqlite3_bind_text(insert.get(), 2, body.data(), static_cast<int>(body.size()),
                                   SQLITE_STATIC));
        bind(db, sqlite3_bind_int64(insert.get(), 3, 0));
        bind(db, sqlite3_bind_int64(insert.get(), 4, 0));
        insert.next();
        insert.reset();
    }
    spool.exec("COMMIT", "could not commit the seeded rows");
}

// A row whose `delivered` is neither 0 nor 1 is in neither this count nor count_pending, so the
// two need not add up to all rows.
std::int64_t count_delivered(const SpoolConnection& spool) {
    return count(spool, "SELECT COUNT(*) FROM messages WHERE delivered = 1",
                 "counting its delivered rows");
}

std::int64_t count_pending(const SpoolConnection& spool) {
    return count(spool, "SELECT COUNT(*) FROM messages WHERE delivered = 0",
                 "counting its pending rows");
}

// A refusal becomes the finding in the result, without counts. A StepError, such as the one for a
// missing file, is not turned into a finding.
SpoolRows read_spool_rows(const SandboxPath& perch) {
    try {
        const SpoolConnection spool(perch, SpoolAccess::read);
        return {"", count_delivered(spool), count_pending(spool)};
    } catch (const SpoolRefused& refused) {
        return {refused.finding()};
    }
}

}  // namespace support
