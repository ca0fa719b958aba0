// The spool as kez may have left it: a link out of the sandbox, a view in place of the table, a
// trigger, a table whose reading never ends. The suite neither follows nor runs any of it, and
// every statement stops at its limits.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/case_record.hpp"
#include "support/sandbox_directory.hpp"
#include "support/spool.hpp"
#include "support/step_error.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs SQL on a database as kez would, with nothing switched off; SQLite's error, or empty.
std::string run_as_kez(const fs::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(file.string().c_str(), &db);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    std::string message = error != nullptr ? error : rc != SQLITE_OK ? sqlite3_errstr(rc) : "";
    sqlite3_free(error);
    sqlite3_close(db);
    return message;
}

void as_kez(const fs::path& file, const std::string& sql) {
    const std::string error = run_as_kez(file, sql);
    if (!error.empty()) throw std::runtime_error("kez's SQL failed: " + error);
}

const std::string table = std::string(support::spool_table_statement) + ";";

// A sandbox-like directory with a perch, and a database outside it.
struct Scene {
    TempDir sandbox, elsewhere;
    fs::path perch = sandbox.path() / "perch";
    // Named as a spool, so that a linked directory on the way would lead to it.
    fs::path outside = elsewhere.path() / "spool.db";
    support::SandboxDirectory root = support::SandboxDirectory::open(sandbox.path());
    // A place in the sandbox, as the suite reaches it: from the held directory.
    support::SandboxPath held(const fs::path& place) const {
        return support::SandboxPath(root) /
               place.lexically_relative(sandbox.path()).generic_string();
    }
    Scene() {
        fs::create_directory(perch);
        as_kez(outside, table +
                            "INSERT INTO messages (from_id, body, created_at) "
                            "VALUES ('them', 'outside row', 0);");
    }
};

std::string finding_of(const std::function<void()>& step) {
    try {
        step();
    } catch (const support::SpoolRefused& e) {
        return e.finding();
    } catch (const support::StepError& e) {
        return e.what();
    }
    return "nothing refused";
}

void count_rows(const support::SandboxPath& perch) {
    const support::SpoolConnection spool(perch, support::SpoolAccess::read);
    support::count_pending(spool);
}

struct LinkRow {
    const char* name;
    std::function<void(const Scene&)> make;
    std::function<fs::path(const Scene&)> perch;  // where the suite looks for spool.db
    std::string found;
};

const LinkRow link_rows[] = {
    {"symbolic link", [](const Scene& s) { fs::create_symlink(s.outside, s.perch / "spool.db"); },
     [](const Scene& s) { return s.perch; },
     "spool.db should be a regular file with one link, found a symbolic link"},
    {"dangling symbolic link",
     [](const Scene& s) {
         fs::create_symlink(s.elsewhere.path() / "never.db", s.perch / "spool.db");
     },
     [](const Scene& s) { return s.perch; },
     "spool.db should be a regular file with one link, found a symbolic link"},
    {"hard link", [](const Scene& s) { fs::create_hard_link(s.outside, s.perch / "spool.db"); },
     [](const Scene& s) { return s.perch; },
     "spool.db should be a regular file with one link, found a file with 2 links"},
    // The file itself is fine; a directory on the way is a link out of the sandbox.
    {"link to a directory on the way",
     [](const Scene& s) {
         fs::create_directory_symlink(s.elsewhere.path(), s.sandbox.path() / "away");
     },
     [](const Scene& s) { return s.sandbox.path() / "away"; }, "{path}"},
};

TEST(UntrustedSpool, ALinkOutOfTheSandboxIsNeitherReadNorWritten) {
    for (const LinkRow& row : link_rows) {
        SCOPED_TRACE(row.name);
        const Scene scene;
        try {
            row.make(scene);
        } catch (const fs::filesystem_error& e) {
            GTEST_SKIP() << "this system makes no such link: " << e.what();
        }
        const std::string before = read_text(scene.outside);
        const fs::path perch = row.perch(scene);
        const std::string found = row.found == "{path}" ? "step failed: could not examine " +
                                                              (perch / "spool.db").string() +
                                                              ": Too many levels of symbolic links"
                                                        : row.found;
        EXPECT_EQ(finding_of([&] { support::seed_spool(scene.held(perch)); }), found);
        EXPECT_EQ(finding_of([&] { count_rows(scene.held(perch)); }), found);
        EXPECT_TRUE(read_text(scene.outside) == before) << "the outside database changed";
        EXPECT_EQ(
            std::distance(fs::directory_iterator(scene.elsewhere.path()), fs::directory_iterator()),
            1)
            << "something was created beside the outside database";
        // The failure report's listing reads no spool through a link either.
        const std::string listing =
            support::describe_sandbox(support::SandboxDirectory::open(scene.sandbox.path()));
        EXPECT_EQ(listing.find("outside row"), std::string::npos) << listing;
    }
}

TEST(UntrustedSpool, AReadingConnectionNeitherCreatesNorWrites) {
    const Scene scene;
    EXPECT_EQ(finding_of([&] { count_rows(scene.held(scene.perch)); }),
              "step failed: could not open " + (scene.perch / "spool.db").string() +
                  ": there is no such file");
    EXPECT_FALSE(fs::exists(fs::symlink_status(scene.perch / "spool.db")));
    support::seed_spool(scene.held(scene.perch));
    const support::SpoolConnection spool(scene.held(scene.perch), support::SpoolAccess::read);
    EXPECT_THROW(spool.exec("DELETE FROM messages", "could not delete"), support::StepError);
    EXPECT_EQ(support::count_pending(spool), 1);
}

// What kez may put in the place of the table, and what the suite says of it.
struct SchemaRow {
    const char* name;
    std::string sql;
    std::string found;
};

const std::string endless =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
    "SELECT i AS id, 'friend' AS from_id, 'b' AS body, 0 AS created_at, 0 AS ttl_seconds, "
    "1 AS delivered FROM n";

const SchemaRow schema_rows[] = {
    {"a view showing one delivered row",
     table + "ALTER TABLE messages RENAME TO kept; CREATE VIEW messages AS SELECT 1 AS id, "
             "'friend' AS from_id, 'Hello' AS body, 0 AS created_at, 0 AS ttl_seconds, "
             "1 AS delivered;",
     "spool.db's messages should be a table, found a view"},
    {"an endless view", "CREATE VIEW messages AS " + endless + ";",
     "spool.db's messages should be a table, found a view"},
    {"a virtual table", "CREATE VIRTUAL TABLE messages USING fts4(from_id, body, delivered);",
     "spool.db's messages should be a table, found a virtual table"},
};

TEST(UntrustedSpool, MessagesMustBeATable) {
    for (const SchemaRow& row : schema_rows) {
        SCOPED_TRACE(row.name);
        const Scene scene;
        const std::string error = run_as_kez(scene.perch / "spool.db", row.sql);
        if (error.starts_with("no such module")) continue;  // SQLite built without it
        ASSERT_EQ(error, "");
        const std::string before = read_text(scene.perch / "spool.db");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(finding_of([&] { count_rows(scene.held(scene.perch)); }), row.found);
        EXPECT_EQ(finding_of([&] { support::seed_spool(scene.held(scene.perch)); }), row.found);
        EXPECT_TRUE(read_text(scene.perch / "spool.db") == before) << "the spool changed";
        // The listing says what it found and shows the statement that made it.
        const std::string listing =
            support::describe_sandbox(support::SandboxDirectory::open(scene.sandbox.path()));
        EXPECT_NE(listing.find("spool perch/spool.db: not read, its messages is a "),
                  std::string::npos)
            << listing;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "refused only after a while";
    }
}

// With views switched off, a view is not run even by a statement that does not look first.
TEST(UntrustedSpool, AViewIsNeverRun) {
    const Scene scene;
    as_kez(scene.perch / "spool.db", "CREATE VIEW messages AS " + endless + ";");
    const support::SpoolConnection spool(scene.held(scene.perch), support::SpoolAccess::read);
    support::SpoolQuery query(spool, "SELECT 1", "a look");
    EXPECT_THROW(support::SpoolQuery(spool, "SELECT COUNT(*) FROM messages", "counting"),
                 support::StepError);
}

// kez's triggers do not fire on the suite's insert: a trigger could write anything, for ever.
TEST(UntrustedSpool, SeedingFiresNoTriggerOfKezs) {
    const Scene scene;
    as_kez(scene.perch / "spool.db",
           table +
               "CREATE TABLE seen (n); CREATE TRIGGER t AFTER INSERT ON messages "
               "BEGIN INSERT INTO seen VALUES (1); END;");
    support::seed_spool(scene.held(scene.perch));
    const support::SpoolConnection spool(scene.held(scene.perch), support::SpoolAccess::read);
    support::SpoolQuery query(spool, "SELECT COUNT(*) FROM seen", "counting");
    ASSERT_TRUE(query.next());
    EXPECT_EQ(sqlite3_column_int64(query.get(), 0), 0);
    EXPECT_EQ(support::count_pending(spool), 1);
}

// A real table whose rows are cheap to write and costly to read: `delivered` is a generated column,
// added after the rows, that builds a text of 100 000 bytes for each row it is read for.
void make_slow_table(const fs::path& file, int rows) {
    as_kez(file,
           "CREATE TABLE messages (id INTEGER PRIMARY KEY, from_id TEXT, body TEXT, "
           "created_at INTEGER, ttl_seconds INTEGER);"
           "INSERT INTO messages (from_id, body, created_at, ttl_seconds) "
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n LIMIT " +
               std::to_string(rows) +
               ") SELECT 'f', 'b', 0, 0 FROM n;"
               "ALTER TABLE messages ADD COLUMN delivered INTEGER AS "
               "(length(printf('%.*c', 100000, from_id)) - 100000) VIRTUAL;");
}

TEST(UntrustedSpool, AStatementStopsAtItsStepLimit) {
    const Scene scene;
    as_kez(scene.perch / "spool.db",
           table +
               "INSERT INTO messages (from_id, body, created_at) WITH RECURSIVE n(i) AS "
               "(SELECT 1 UNION ALL SELECT i + 1 FROM n LIMIT 20000) SELECT 'f', 'b', 0 "
               "FROM n;");
    const support::SpoolConnection spool(scene.held(scene.perch), support::SpoolAccess::read,
                                         support::SpoolLimits{5000ms, 10'000});
    EXPECT_EQ(finding_of([&] { support::count_pending(spool); }),
              "spool.db's messages should be quick to read, stopped counting its pending rows "
              "after 10000 steps");
    const support::SpoolConnection roomy(scene.held(scene.perch), support::SpoolAccess::read);
    EXPECT_EQ(support::count_pending(roomy), 20000);
}

TEST(UntrustedSpool, AStatementStopsAtItsTimeLimit) {
    const Scene scene;
    make_slow_table(scene.perch / "spool.db", 5000);
    const support::SpoolConnection spool(scene.held(scene.perch), support::SpoolAccess::read,
                                         support::SpoolLimits{100ms, UINT64_MAX});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(finding_of([&] { support::count_pending(spool); }),
              "spool.db's messages should be quick to read, stopped counting its pending rows "
              "after 100 ms");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

// Waiting for a lock kez holds is not the statement's own work: the time limit counts from when
// the lock is gone.
TEST(UntrustedSpool, WaitingForKezsLockDoesNotCountAgainstTheTimeLimit) {
    const Scene scene;
    as_kez(scene.perch / "spool.db",
           table +
               "INSERT INTO messages (from_id, body, created_at) WITH RECURSIVE n(i) AS "
               "(SELECT 1 UNION ALL SELECT i + 1 FROM n LIMIT 5000) SELECT 'f', 'b', 0 "
               "FROM n;");
    const support::SpoolConnection spool(scene.held(scene.perch), support::SpoolAccess::read,
                                         support::SpoolLimits{100ms, UINT64_MAX});
    EXPECT_EQ(support::count_pending(spool), 5000);  // the schema is read, so the count waits
    sqlite3* kez = nullptr;
    ASSERT_EQ(sqlite3_open((scene.perch / "spool.db").string().c_str(), &kez), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(kez, "BEGIN EXCLUSIVE; UPDATE messages SET ttl_seconds = 1;", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    std::thread release([kez] {
        std::this_thread::sleep_for(300ms);
        sqlite3_exec(kez, "COMMIT", nullptr, nullptr, nullptr);
    });
    const std::string found = finding_of([&] {
        support::SpoolQuery count(spool, "SELECT COUNT(*) FROM messages WHERE delivered = 0",
                                  "counting");
        count.next();
    });
    release.join();
    sqlite3_close(kez);
    EXPECT_EQ(found, "nothing refused");
}

// Each value read is bounded, so a row's memory is too.
TEST(UntrustedSpool, AValueLargerThanTheLimitIsNotRead) {
    const Scene scene;
    as_kez(scene.perch / "spool.db",
           table + "INSERT INTO messages (from_id, body, created_at) VALUES ('f', zeroblob(" +
               std::to_string(support::spool_value_limit + 1) + "), 0);");
    const support::SpoolConnection spool(scene.held(scene.perch), support::SpoolAccess::read);
    support::SpoolQuery query(spool, "SELECT body FROM messages", "reading a body");
    EXPECT_THROW(query.next(), support::StepError);
    EXPECT_EQ(support::count_pending(spool), 1) << "a count does not read the body";
}

// What the process holds open under `dir`, by /proc's account (SQLite's temporary files are
// removed as soon as they are open, so only their descriptors show them).
std::size_t files_open_under(const fs::path& dir) {
    std::size_t open = 0;
    for (const fs::directory_entry& fd : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const fs::path target = fs::read_symlink(fd.path(), error);
        if (!error && target.string().starts_with(dir.string())) ++open;
    }
    return open;
}

// Temporary storage stays in memory: a sort larger than SQLite's cache, which would spill into
// temporary files, opens none.
TEST(UntrustedSpool, TemporaryStorageStaysInMemory) {
    if (!fs::is_directory("/proc/self/fd")) GTEST_SKIP() << "no /proc/self/fd to look at";
    const Scene scene;
    as_kez(scene.perch / "spool.db",
           table +
               "INSERT INTO messages (from_id, body, created_at) WITH RECURSIVE n(i) AS "
               "(SELECT 1 UNION ALL SELECT i + 1 FROM n LIMIT 20000) SELECT 'f', "
               "hex(randomblob(500)), 0 FROM n;");
    const support::SpoolConnection spool(scene.held(scene.perch), support::SpoolAccess::read);
    char* const saved = sqlite3_temp_directory;
    sqlite3_temp_directory = sqlite3_mprintf("%s", scene.elsewhere.path().string().c_str());
    {
        support::SpoolQuery sorted(spool, "SELECT body FROM messages ORDER BY body", "sorting");
        EXPECT_TRUE(sorted.next());
        EXPECT_EQ(files_open_under(scene.elsewhere.path()), 0u);
    }
    sqlite3_free(sqlite3_temp_directory);
    sqlite3_temp_directory = saved;
}

// Defensive mode: not even the suite's own statements can rewrite the schema.
TEST(UntrustedSpool, TheSchemaCannotBeWrittenDirectly) {
    const Scene scene;
    support::seed_spool(scene.held(scene.perch));
    const support::SpoolConnection spool(scene.held(scene.perch), support::SpoolAccess::write);
    EXPECT_THROW(spool.exec("PRAGMA writable_schema=ON; UPDATE sqlite_schema SET sql = 'x'",
                            "could not write the schema"),
                 support::StepError);
    EXPECT_EQ(support::count_pending(spool), 1);
}

// trusted_schema off: the schema may use only functions marked harmless. Before SQLite 3.45, json()
// was not one of them.
TEST(UntrustedSpool, TheSchemaIsNotTrusted) {
    if (sqlite3_libversion_number() >= 3045000) {
        GTEST_SKIP() << "json() is harmless from SQLite 3.45 on; no built-in function shows it";
    }
    const Scene scene;
    as_kez(scene.perch / "spool.db",
           "CREATE TABLE messages (delivered INTEGER, d AS (json(delivered)));"
           "INSERT INTO messages (delivered) VALUES (0);");
    const support::SpoolConnection spool(scene.held(scene.perch), support::SpoolAccess::read);
    EXPECT_EQ(finding_of([&] { support::SpoolQuery(spool, "SELECT d FROM messages", "reading"); }),
              "step failed: could not prepare \"SELECT d FROM messages\": malformed database "
              "schema (messages) - unsafe use of json() (SQLite error 11)");
}

// The listing stops reading at the rows it shows, and at its byte bound.
TEST(UntrustedSpool, TheListingStopsReading) {
    const Scene scene;
    make_slow_table(scene.perch / "spool.db", 5000);
    const auto start = std::chrono::steady_clock::now();
    const std::string listing =
        support::describe_sandbox(support::SandboxDirectory::open(scene.sandbox.path()));
    EXPECT_NE(listing.find("spool perch/spool.db, table messages, more than " +
                           std::to_string(support::listed_spool_rows) + " rows:\n"),
              std::string::npos)
        << listing.substr(0, 2000);
    EXPECT_TRUE(listing.ends_with("  ... more rows, not read\n"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

}  // namespace
