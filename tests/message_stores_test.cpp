// The spool database and the inbox message file as the suite writes and reads them.
#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/inbox.hpp"
#include "support/sandbox.hpp"
#include "support/spool.hpp"
#include "support/step_error.hpp"
#include "test_platform.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;

// Writes spools and inbox files with the suite's support functions, then checks what was stored
// down to the exact bytes. Perch gives a test a fresh home with one agent, the seeding functions
// write into that agent's directory, and a SpoolConnection opened on the same directory reads the
// rows back, through the support counts or through plain SQLite calls on its handle. Failures are
// expected as StepError, in several tests with the full text compared.
std::string schema_of(const support::SpoolConnection& spool, const std::string& table) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(spool.get(), "SELECT sql FROM sqlite_master WHERE name = ?1", -1, &stmt,
                       nullptr);
    sqlite3_bind_text(stmt, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    std::string sql = "<no such table>";
    if (sqlite3_step(stmt) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(stmt, 0);
        // The text belongs to the statement and is gone once that is finalized, so it is copied
        // into sql first.
        sql = text != nullptr ? reinterpret_cast<const char*>(text) : "<null>";
    }
    sqlite3_finalize(stmt);
    return sql;
}

// home has to be declared before path, because members are initialised in that order and
// create_agent uses it.
struct Perch {
    support::SandboxHome home = support::setup_home();
    support::SandboxPath path = support::create_agent(home, "store-agent", "store-session");
};

TEST(Spool, TheTableStatementIsRecordedAsWritten) {
    // Pins the length of the statement, so that even a change of white space is noticed.
    EXPECT_EQ(support::spool_table_statement.size(), 306u);
    const Perch perch;
    support::seed_spool(perch.path);
    const support::SpoolConnection spool(perch.path, support::SpoolAccess::read);
    const std::string_view statement = support::spool_table_statement;
    // SQLite records a table's statement with its beginning normalised to CREATE TABLE and the
    // rest as written, so the comparison starts at the table's name.
    EXPECT_EQ(schema_of(spool, "messages"),
              "CREATE TABLE " + std::string(statement.substr(statement.find("messages"))));
    // SQLite makes this table by itself when a table uses AUTOINCREMENT, so its presence shows
    // that messages does.
    EXPECT_EQ(schema_of(spool, "sqlite_sequence"), "CREATE TABLE sqlite_sequence(name,seq)");
}

TEST(Spool, SeedingLeavesOnePendingRowAndSeedingAgainAddsAnother) {
    const Perch perch;
    support::seed_spool(perch.path);
    {
        // The inner block closes this reader before the spool is seeded a second time.
        const support::SpoolConnection spool(perch.path, support::SpoolAccess::read);
        EXPECT_EQ(support::count_delivered(spool), 0);
        EXPECT_EQ(support::count_pending(spool), 1);
    }
    support::seed_spool(perch.path);
    const support::SpoolConnection spool(perch.path, support::SpoolAccess::read);
    EXPECT_EQ(support::count_pending(spool), 2);

    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(spool.get(),
                       "SELECT id, from_id, body, created_at, ttl_seconds, delivered FROM messages "
                       "ORDER BY id",
                       -1, &stmt, nullptr);
    std::vector<std::string> rows;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        std::string row;
        // The bound matches the six columns selected above. Numbers are read as text too, and each
        // column is followed by a bar, so a row ends with one.
        for (int c = 0; c < 6; ++c) {
            row += std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c))) + "|";
        }
        rows.push_back(row);
    }
    sqlite3_finalize(stmt);
    EXPECT_EQ(rows, (std::vector<std::string>{"1|friend|Hello from integration test|0|0|0|",
                                              "2|friend|Hello from integration test|0|0|0|"}));
}

// Gives each row as sender, body and delivered flag joined by bars, in order of id. It opens a
// connection of its own on every call, so it sees only what has been committed.
std::vector<std::string> bodies_in_order(const support::SandboxPath& perch) {
    const support::SpoolConnection spool(perch, support::SpoolAccess::read);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(spool.get(), "SELECT from_id, body, delivered FROM messages ORDER BY id", -1,
                       &stmt, nullptr);
    std::vector<std::string> rows;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        rows.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))) +
                       "|" + reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)) + "|" +
                       std::to_string(sqlite3_column_int(stmt, 2)));
    }
    sqlite3_finalize(stmt);
    return rows;
}

// Rows seeded together are stored in their order, or, when one cannot be, none of them.
TEST(Spool, RowsSeededTogetherAreAllStoredInOrderOrNone) {
    const Perch perch;
    support::seed_spool_messages(perch.path, "pal", {"first", "second", "third"});
    EXPECT_EQ(bodies_in_order(perch.path),
              (std::vector<std::string>{"pal|first|0", "pal|second|0", "pal|third|0"}));
    const std::string too_long(support::spool_value_limit + 1, 'x');
    // The middle text is one byte over the limit. Storing row by row would leave \"fourth\"
    // behind, and skipping the bad row would also store \"fifth\"; the count of 3 afterwards rules
    // out both.
    EXPECT_THROW(support::seed_spool_messages(perch.path, "pal", {"fourth", too_long, "fifth"}),
                 support::StepError);
    EXPECT_EQ(bodies_in_order(perch.path).size(), 3u);
}

TEST(Spool, FailuresCarrySqlitesExtendedCodeAndMessage) {
    const Perch perch;
    support::write_file(perch.path / "spool.db", "this is not a database, just a file long enough");
    // SQLite notices that a file is no database when it first reads it, not when it opens it. The
    // error therefore names the first statement run, and that depends on the mode: unsynced
    // seeding turns off synchronous writes before it creates the table.
    const std::pair<support::SeedWrites, std::string> rows[] = {
        {support::SeedWrites::synced, "could not create the messages table"},
        {support::SeedWrites::unsynced, "could not turn off synchronous writes"},
    };
    for (const auto& [writes, step] : rows) {
        try {
            support::seed_spool(perch.path, writes);
            ADD_FAILURE() << "seeding a corrupt file should fail";
        } catch (const support::StepError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "step failed: " + step + ": file is not a database (SQLite error 26)");
        }
    }
    fs::remove((perch.path / "spool.db").full());
    // With a directory in the file's place, opening itself fails, so the constructor is what
    // throws.
    fs::create_directory((perch.path / "spool.db").full());
    EXPECT_THROW(support::SpoolConnection(perch.path, support::SpoolAccess::read),
                 support::StepError);
}

// Where SQLite opens the spool through the held perch, the sandbox's depth does not matter to it.
TEST(Spool, APathTooLongForSqliteIsCalledTooLongOrOpenedThroughThePerch) {
    TempDir tmp;
    fs::path deep = tmp.path();
    // Each turn adds 61 bytes, a separator and a 60-character name, so that the path as a whole
    // gets too long while no single name does. Adding /spool.db then takes it past the limit.
    while (deep.string().size() < test_platform::sqlite_longest_path) {
        deep /= std::string(60, 'd');
    }
    std::error_code error;
    // The overload with an error code lets a system that cannot make such a deep directory skip
    // the test instead of failing it.
    fs::create_directories(deep, error);
    if (error) {
        GTEST_SKIP() << "this system makes no directory as deep as SQLite's longest path: "
                     << error.message();
    }
    const std::string spool = (deep / "spool.db").string();
    const support::SandboxDirectory root = support::SandboxDirectory::open(tmp.path());
    const support::SandboxPath perch =
        support::SandboxPath(root) / deep.lexically_relative(tmp.path()).generic_string();
    // Where SQLite is not given the spool's full path, its length sets no limit, and seeding and
    // counting must simply work.
    if (!test_platform::sqlite_opens_the_spool_path) {
        support::seed_spool(perch);
        EXPECT_EQ(
            support::count_pending(support::SpoolConnection(perch, support::SpoolAccess::read)), 1);
        return;
    }
    try {
        support::seed_spool(perch);
        ADD_FAILURE() << "a spool at " << spool << " should not open";
    } catch (const support::StepError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "step failed: could not open " + spool + ": the path is too long (" +
                      std::to_string(spool.size()) + " bytes; SQLite opens at most " +
                      std::to_string(test_platform::sqlite_longest_path) + ")");
    }
}

TEST(Spool, ACountOnASpoolWithoutTheTableFailsWithSqlitesError) {
    const Perch perch;
    support::seed_spool(perch.path);
    // Opened for writing so that the table can be dropped through the same connection that then
    // counts.
    const support::SpoolConnection spool(perch.path, support::SpoolAccess::write);
    sqlite3_exec(spool.get(), "DROP TABLE messages", nullptr, nullptr, nullptr);
    try {
        support::count_pending(spool);
        ADD_FAILURE() << "counting a missing table should fail";
    } catch (const support::StepError& e) {
        // The failure comes while the statement is being prepared, so the message quotes the SQL
        // as well as SQLite's own text and code.
        EXPECT_EQ(std::string(e.what()),
                  "step failed: could not prepare \"SELECT COUNT(*) FROM messages WHERE "
                  "delivered = 0\": no such table: messages (SQLite error 1)");
    }
}

TEST(Inbox, TheMessageFileHasItsNameFromTheClockAndExactBytes) {
    const Perch perch;
    // Readings taken before and after the write enclose the time in the file's name, so the test
    // needs no fixed clock.
    const auto before = std::chrono::system_clock::now();
    const fs::path path = support::write_inbox_message(perch.path).full();
    const auto after = std::chrono::system_clock::now();
    EXPECT_EQ(path.parent_path(), (perch.path / "inbox").full());
    const std::string name = path.filename().string();
    ASSERT_TRUE(name.ends_with("-99999.msg")) << name;
    const std::string digits = name.substr(0, name.size() - std::string("-99999.msg").size());
    ASSERT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << name;
    // A leading zero would mean that the number is padded.
    EXPECT_NE(digits.front(), '0');
    const auto nanos = [](auto t) {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    };
    EXPECT_GE(std::stoll(digits), nanos(before));
    EXPECT_LE(std::stoll(digits), nanos(after));

    const std::string content = read_text(path);
    EXPECT_EQ(content, "__REPLY_TO__:late-sender\nLate message for idle drain");
    // The reply line takes 25 bytes with its newline and the text 27, which makes 52, so no
    // newline follows the text.
    EXPECT_EQ(content.size(), 52u);
}

TEST(Inbox, NamesFollowTheClockAndAClockBeforeTheEpochIsAnError) {
    using namespace std::chrono;
    // The cast is spelled out because a clock that ticks more coarsely than nanoseconds does not
    // take them implicitly.
    const system_clock::time_point t{
        duration_cast<system_clock::duration>(nanoseconds(1765800000123456789))};
    EXPECT_EQ(support::inbox_message_name(t), "1765800000123456789-99999.msg");
    EXPECT_NE(support::inbox_message_name(t), support::inbox_message_name(t + nanoseconds(1)));
    // One second before the epoch the count is negative, and its minus sign would not fit a name
    // that starts with digits.
    EXPECT_THROW(support::inbox_message_name(system_clock::time_point{} - seconds(1)),
                 support::StepError);
}

}  // namespace
