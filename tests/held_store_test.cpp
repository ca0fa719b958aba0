// The spool SQLite opens is the file the suite examined through the perch it holds, and the
// sandbox's removal takes away no name it has only looked at: what a kez (or a process it left
// running) renames, links or swaps in at the sandbox's path never reaches a file outside.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "outside_database.hpp"
#include "spool_file.hpp"
#include "support/kez_names.hpp"
#include "support/sandbox.hpp"
#include "support/spool.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;

// A home with one agent whose spool holds one pending row, under a TMPDIR of the test's own.
struct SeededHome {
    TempDir tmp;
    std::optional<support::SandboxHome> home;
    std::optional<support::SandboxPath> perch;
    SeededHome() {
        ::setenv("TMPDIR", tmp.path().c_str(), 1);
        home = support::setup_home();
        ::unsetenv("TMPDIR");
        perch = support::create_agent(*home, "agent", "session");
        support::seed_spool(*perch);
    }
    // What a kez could do on its first run: move the home aside and put a plain directory chain at
    // the old path, down to the perch. Returns where the perch is now.
    fs::path move_home_aside() const {
        const fs::path moved = tmp.path() / "moved-away";
        fs::rename(home->path(), moved);
        fs::create_directories(perch->full());
        return moved / perch->relative();
    }
};

// The spool's rows as kez sees them, read without the suite's code.
std::pair<int, int> delivered_and_pending(const fs::path& file) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT SUM(delivered = 1), SUM(delivered = 0) FROM messages", -1, &stmt,
                       nullptr);
    std::pair<int, int> rows{-1, -1};
    if (sqlite3_step(stmt) == SQLITE_ROW) {
        rows = {sqlite3_column_int(stmt, 0), sqlite3_column_int(stmt, 1)};
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

TEST(HeldStore, ASandboxMovedAsideLeavesWhatIsAtItsOldPathUnread) {
    struct Row {
        const char* what;
        std::function<void(const fs::path& old_perch, const OutsideDatabase&)> put;
    };
    const Row rows[] = {
        {"a hard link to an outside database",
         [](const fs::path& old_perch, const OutsideDatabase& outside) {
             fs::create_hard_link(outside.file, old_perch / "spool.db");
         }},
        {"a forged spool in which the row is delivered",
         [](const fs::path& old_perch, const OutsideDatabase&) {
             sqlite3* db = nullptr;
             sqlite3_open((old_perch / "spool.db").c_str(), &db);
             const std::string sql = std::string(support::spool_table_statement) +
                                     "; INSERT INTO messages (from_id, body, created_at, "
                                     "delivered) VALUES ('friend', 'forged', 0, 1)";
             sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
             sqlite3_close(db);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const OutsideDatabase outside;
        const SeededHome seeded;
        const fs::path real_perch = seeded.move_home_aside();
        row.put(seeded.perch->full(), outside);
        const fs::path forged = seeded.perch->full() / "spool.db";
        const std::string forged_bytes = read_text(forged);

        // The explorer's seeding writes, and a case reads what hook-check left.
        support::seed_spool(*seeded.perch);
        const support::SpoolRows read = support::read_spool_rows(*seeded.perch);

        EXPECT_EQ(read.refused, "");
        EXPECT_EQ(read.delivered, 0) << "the forged spool was read";
        EXPECT_EQ(read.pending, 2);
        EXPECT_EQ(delivered_and_pending(real_perch / "spool.db"), std::make_pair(0, 2));
        EXPECT_TRUE(read_text(forged) == forged_bytes) << "the spool at the old path changed";
        EXPECT_FALSE(fs::exists(seeded.perch->full() / "spool.db-journal"));
        outside.expect_untouched("");
    }
}

// Between the suite's look at spool.db and SQLite's open of it, a leftover swaps in something
// else: SQLite never gets the file, and nothing of it is read or written.
TEST(HeldStore, AFileSwappedInBeforeSqliteOpensItIsRefused) {
    struct Row {
        const char* what;
        std::function<void(const fs::path& spool, const OutsideDatabase&)> swap;
        std::string refused;
    };
    const Row rows[] = {
        {"a hard link to an outside database",
         [](const fs::path& spool, const OutsideDatabase& outside) {
             fs::remove(spool);
             fs::create_hard_link(outside.file, spool);
         },
         "a file with 2 links"},
        {"another file of one link",
         [](const fs::path& spool, const OutsideDatabase&) {
             const fs::path other = spool.parent_path() / "other.db";
             fs::copy_file(spool, other);
             fs::rename(other, spool);
         },
         "another file than the one examined"},
        {"a FIFO",
         [](const fs::path& spool, const OutsideDatabase&) {
             fs::remove(spool);
             ASSERT_EQ(::mkfifo(spool.c_str(), 0600), 0);
         },
         "a FIFO"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const OutsideDatabase outside;
        const SeededHome seeded;
        const support::SandboxPath file = *seeded.perch / support::kez::spool_file;
        const support::HeldSpoolFile held(file);
        row.swap(file.full(), outside);
        sqlite3* db = nullptr;
        const int rc = sqlite3_open_v2(held.sqlite_name().c_str(), &db, SQLITE_OPEN_READWRITE,
                                       held.vfs_name());
        if (rc == SQLITE_OK) {
            // Opened: the check after the open must say what it is.
            EXPECT_EQ(held.check_opened(db), row.refused);
            sqlite3_exec(db,
                         "INSERT INTO messages (from_id, body, created_at) VALUES ('x', 'y', 0)",
                         nullptr, nullptr, nullptr);
        } else {
            EXPECT_EQ(held.refused(), row.refused);
        }
        EXPECT_NE(rc, SQLITE_OK) << "SQLite got a descriptor of " << row.what;
        sqlite3_close(db);
        outside.expect_untouched("");
    }
}

// SQLite opens its journal beside the spool when it writes; a hard link put there would have it
// write the journal into an outside file.
TEST(HeldStore, AJournalLinkedOutsideIsNeverWritten) {
    const OutsideDatabase outside;
    const SeededHome seeded;
    const support::SpoolConnection spool(*seeded.perch, support::SpoolAccess::write);
    const std::string spool_bytes = read_text(seeded.perch->full() / "spool.db");
    fs::create_hard_link(outside.file, seeded.perch->full() / "spool.db-journal");
    EXPECT_THROW(spool.exec("INSERT INTO messages (from_id, body, created_at) VALUES ('x', 'y', 0)",
                            "could not insert"),
                 support::StepError);
    outside.expect_untouched("");
    EXPECT_TRUE(read_text(seeded.perch->full() / "spool.db") == spool_bytes);
}

// Exchanges two names at the removal's last seam, just before it takes the sandbox's own name
// away, as a leftover's renameat2(RENAME_EXCHANGE) loop would now and then.
support::SandboxDirectory::WalkSeam exchange_at_the_last_seam(const fs::path& a, const fs::path& b,
                                                              std::string& error) {
    return [a, b, &error](const std::string& relative) {
        if (!relative.empty()) return;
        if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) {
            error = std::strerror(errno);
        }
    };
}

TEST(HeldStore, TheRemovalTakesAwayNoNameItOnlyLookedAt) {
    struct Row {
        const char* what;
        bool swap_the_moved_sandbox;  // else the link at the sandbox's path
        std::string said;             // after "the sandbox, moved to <moved>, "
    };
    for (const Row& row : {Row{"a link at its path swapped with a file", false, "is removed"},
                           Row{"the moved sandbox swapped with a file", true, "is left"}}) {
        SCOPED_TRACE(row.what);
        TempDir tmp;
        const fs::path sandbox = tmp.path() / "sandbox", moved = tmp.path() / "moved-away";
        const fs::path precious = tmp.path() / "precious";
        fs::create_directories(sandbox / "perch");
        write_text(sandbox / "perch" / "own", "the sandbox's");
        write_text(precious, "keep me");
        support::SandboxDirectory held = support::SandboxDirectory::open(sandbox);
        fs::rename(sandbox, moved);
        fs::create_symlink(precious, sandbox);

        std::string error;
        const support::SandboxLeftovers left = held.remove_all(exchange_at_the_last_seam(
            row.swap_the_moved_sandbox ? moved : sandbox, precious, error));

        ASSERT_EQ(error, "");
        // The file is wherever the exchange put it, untouched.
        const fs::path now = row.swap_the_moved_sandbox ? moved : sandbox;
        EXPECT_EQ(read_text(now), "keep me");
        ASSERT_EQ(left.lines.size(), 1u);
        EXPECT_EQ(left.lines[0], "its path named a link to " + precious.string() +
                                     ", not the sandbox (left as it is); the sandbox, moved to " +
                                     moved.string() + ", " + row.said);
        EXPECT_FALSE(fs::exists(tmp.path() / "moved-away" / "perch")) << "emptied all the same";
    }
}

}  // namespace
