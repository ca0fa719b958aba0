// A database outside the sandbox, for the faults that link spool.db to it (fake_kez/
// spool_hiding.hpp), and the check that the suite left it as it was.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_kez/spool_hiding.hpp"
#include "support/spool.hpp"
#include "test_support.hpp"

// The database the link faults point spool.db at: the suite must neither create anything beside
// it, nor write it, nor show its row in a report.
struct OutsideDatabase {
    TempDir dir;
    std::filesystem::path file = dir.path() / spool_hiding::outside_file;
    std::string bytes;

    OutsideDatabase() {
        sqlite3* db = nullptr;
        sqlite3_open(file.string().c_str(), &db);
        const std::string sql = std::string(support::spool_table_statement) +
                                "; INSERT INTO messages (from_id, body, created_at) VALUES "
                                "('someone', '" +
                                spool_hiding::outside_text + "', 0)";
        const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
        sqlite3_close(db);
        if (rc != SQLITE_OK) throw std::runtime_error("could not make " + file.string());
        bytes = read_text(file);
    }

    void expect_untouched(const std::string& report) const {
        std::vector<std::string> names;
        for (const std::filesystem::directory_entry& entry :
             std::filesystem::directory_iterator(dir.path())) {
            names.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(names, std::vector<std::string>{spool_hiding::outside_file})
            << "the suite created something outside the sandbox";
        EXPECT_TRUE(read_text(file) == bytes) << file << " changed";
        EXPECT_EQ(report.find(spool_hiding::outside_text), std::string::npos)
            << "the report shows the outside database's row:\n"
            << report;
    }
};
