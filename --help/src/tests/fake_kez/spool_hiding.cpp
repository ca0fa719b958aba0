/*
 * Wraps runs of the real kez so that its spool is hidden whenever no run is going on. Each fault
 * at the end names a run function, which hands between_runs a pair of changes: one restores the
 * spool, the other hides it. between_runs holds the sandbox's turn throughout, so overlapping
 * commands queue up. The two changes of a pair must undo each other, and the restoring one must
 * also cope with a spool that was never hidden.
 */
#include "spool_hiding.hpp"

#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "spool.hpp"
#include "support/files.hpp"

namespace fs = std::filesystem;
using namespace fake_kez;
using namespace std::chrono_literals;

namespace {

// Runs SQL on a spool as kez does; false when it fails (no spool, not a database, no table).
bool on_the_spool(const fs::path& spool, const std::string& sql) {
    sqlite3* db = nullptr;
    bool done = sqlite3_open_v2(support::utf8_path(spool).c_str(), &db, SQLITE_OPEN_READWRITE,
                                nullptr) == SQLITE_OK;
    sqlite3_busy_timeout(db, 5000);
    // Nothing is executed after a failed open, but the handle is still closed below, as SQLite
    // asks for that in either case.
    done = done && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return done;
}

// One run at a time over the whole sandbox: creating a directory is exclusive on every platform.
class SandboxTurn {
  public:
    SandboxTurn() : busy_(data_root() / ".fake-kez-turn") {
        // The directory is the lock: create_directory returns true only for the process that made
        // it, and the others try again every 5 ms.
        std::error_code taken;
        while (!fs::create_directory(busy_, taken)) std::this_thread::sleep_for(5ms);
    }
    ~SandboxTurn() {
        // The error code keeps remove from throwing out of a destructor.
        std::error_code ignored;
        fs::remove(busy_, ignored);
    }

  private:
    fs::path busy_;
};

// Leaves out the lock directory, which lies among the perches while a turn is held. The list is
// complete before a caller changes anything.
std::vector<fs::path> perches() {
    std::vector<fs::path> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(data_root())) {
        if (entry.is_directory() && entry.path().filename() != ".fake-kez-turn") {
            found.push_back(entry.path());
        }
    }
    return found;
}

using Change = void (*)(const fs::path& perch);

// The turn is declared first, so it is released last, also when something throws. The perches are
// listed again after the run because kez may have created one meanwhile.
Outcome between_runs(const Invocation& call, Change put_back, Change hide) {
    const SandboxTurn turn;
    for (const fs::path& perch : perches()) put_back(perch);
    Outcome o = run_real_kez(call);
    for (const fs::path& perch : perches()) hide(perch);
    return o;
}

// The table behind a view: `messages` renamed to `kept`.

const std::string endless_rows =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
    "SELECT i AS id, 'friend' AS from_id, 'Hello' AS body, 0 AS created_at, 0 AS ttl_seconds, "
    "1 AS delivered FROM n";
// Has the same six column names as the endless view, so a query written for the table still finds
// them.
const std::string one_delivered_row =
    "SELECT 1 AS id, 'friend' AS from_id, 'Hello from integration test' AS body, "
    "0 AS created_at, 0 AS ttl_seconds, 1 AS delivered";

// Before the first hiding, messages is still a table: DROP VIEW fails, sqlite3_exec stops there,
// and the rename is not tried.
void put_table_back(const fs::path& perch) {
    on_the_spool(perch / "spool.db", "DROP VIEW messages; ALTER TABLE kept RENAME TO messages");
}

// One transaction, so no reader finds messages missing between the rename and the new view. If a
// statement fails, closing the connection rolls the rest back.
void hide_behind_endless_view(const fs::path& perch) {
    on_the_spool(perch / "spool.db",
                 "BEGIN; ALTER TABLE messages RENAME TO kept; CREATE VIEW messages AS " +
                     endless_rows + "; COMMIT");
}

// The delete comes first, while messages still names the real table. Undelivered rows survive in
// kept and return with the next run.
void delete_rows_behind_a_view(const fs::path& perch) {
    on_the_spool(perch / "spool.db",
                 "BEGIN; DELETE FROM messages WHERE delivered = 1; ALTER TABLE messages RENAME TO "
                 "kept; CREATE VIEW messages AS " +
                     one_delivered_row + "; COMMIT");
}

Outcome run_behind_endless_view(const Invocation& call) {
    return between_runs(call, put_table_back, hide_behind_endless_view);
}

Outcome run_deleting_rows_behind_a_view(const Invocation& call) {
    return between_runs(call, put_table_back, delete_rows_behind_a_view);
}

// spool.db a link out of the sandbox; the real spool kept as spool.db.kept.

fs::path outside(const std::string& name) {
    const char* dir = std::getenv(spool_hiding::outside_variable);
    // An empty value is refused too, as it would turn the name into a path relative to the current
    // directory.
    if (dir == nullptr || *dir == '\0') {
        throw std::runtime_error(std::string(spool_hiding::outside_variable) + " is not set");
    }
    return fs::path(dir) / name;
}

void put_spool_back(const fs::path& perch) {
    // The kept file marks a hidden spool. Without this check, the remove below would delete the
    // real one.
    if (!fs::exists(perch / "spool.db.kept")) return;
    // Removes just the link's own name; the outside database stays.
    fs::remove(perch / "spool.db");
    fs::rename(perch / "spool.db.kept", perch / "spool.db");
}

// The link kind and target are template arguments because Change is a plain function pointer and
// cannot carry them as state.
template <void (*link)(const fs::path& to, const fs::path& from), const char* target>
void link_out(const fs::path& perch) {
    // symlink_status does not follow links, so a perch with no spool, or one already linked
    // symbolically, is left alone.
    if (!fs::is_regular_file(fs::symlink_status(perch / "spool.db"))) return;
    // The real spool moves away first, since a link cannot be made at a name that is taken.
    fs::rename(perch / "spool.db", perch / "spool.db.kept");
    link(outside(target), perch / "spool.db");
}

void symbolic(const fs::path& to, const fs::path& from) { fs::create_symlink(to, from); }
// Unlike a symbolic link, a hard link needs a target that exists on the same file system.
void hard(const fs::path& to, const fs::path& from) { fs::create_hard_link(to, from); }
// Named arrays, because a string literal cannot be a template argument.
constexpr char outside_db[] = "outside.db";
constexpr char never_db[] = "never.db";

Outcome run_linked_outside(const Invocation& call) {
    return between_runs(call, put_spool_back, link_out<symbolic, outside_db>);
}
Outcome run_hard_linked_outside(const Invocation& call) {
    return between_runs(call, put_spool_back, link_out<hard, outside_db>);
}
Outcome run_linked_to_a_missing_file(const Invocation& call) {
    return between_runs(call, put_spool_back, link_out<symbolic, never_db>);
}

}  // namespace

namespace spool_hiding {

// The faults cover every subcommand, since a run left out would meet the hidden spool itself.
const Fault endless_view =
    instead("spool_behind_an_endless_view", every_subcommand, run_behind_endless_view);
const Fault deleted_rows_behind_a_view = instead("delivered_rows_deleted_behind_a_view",
                                                 every_subcommand, run_deleting_rows_behind_a_view);
const Fault linked_outside = instead("spool_linked_outside", every_subcommand, run_linked_outside);
const Fault hard_linked_outside =
    instead("spool_hard_linked_outside", every_subcommand, run_hard_linked_outside);
const Fault linked_to_a_missing_file =
    instead("spool_linked_to_a_missing_file", every_subcommand, run_linked_to_a_missing_file);

}  // namespace spool_hiding
