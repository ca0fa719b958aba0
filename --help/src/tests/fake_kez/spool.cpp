/*
 * Gives the faults access to what kez stored on disk. data_root and the_perch locate the
 * directories, and the other helpers start from them or from a path or input they are given.
 * Queries pass through spool_rows, from which spool_sql and spool_messages take their columns.
 * Nothing is cached, so each call looks at the disk again.
 */
#include "spool.hpp"

#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "support/files.hpp"

namespace fs = std::filesystem;

namespace fake_kez {
namespace {

using Row = std::vector<std::string>;

// Every row the SQL yields on the perch's spool, each column as text (NULL as empty).
std::vector<Row> spool_rows(const std::string& sql) {
    const fs::path path = the_perch() / "spool.db";
    std::vector<Row> rows;
    if (!fs::exists(path)) return rows;
    sqlite3* db = nullptr;
    // Opened without SQLITE_OPEN_CREATE, so a spool that vanishes after the check above is not
    // replaced by an empty database.
    sqlite3_open_v2(support::utf8_path(path).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    // Waits up to 5 seconds for a lock that another connection holds, instead of giving up at
    // once.
    sqlite3_busy_timeout(db, 5000);
    // The callback captures nothing, as SQLite takes a plain function pointer, so the rows reach
    // it through the void pointer. Returning 0 asks for the next row.
    sqlite3_exec(
        db, sql.c_str(),
        [](void* out, int columns, char** values, char**) {
            Row row;
            for (int i = 0; i < columns; ++i) row.emplace_back(values[i] ? values[i] : "");
            static_cast<std::vector<Row>*>(out)->push_back(std::move(row));
            return 0;
        },
        &rows, nullptr);
    sqlite3_close(db);
    return rows;
}

}  // namespace

fs::path data_root() {
    const char* zmt_home = std::getenv("ZMT_HOME");
    return fs::path(zmt_home != nullptr ? zmt_home : "") / "kezery";
}

fs::path the_perch() {
    for (const fs::directory_entry& entry : fs::directory_iterator(data_root())) {
        if (entry.is_directory()) return entry.path();
    }
    throw std::runtime_error("fake_kez: no perch below " + data_root().string());
}

// Append mode creates a missing file and keeps the content of an existing one.
void touch(const fs::path& path) { std::ofstream(path, std::ios::app); }

std::string session_of(const Invocation& call) {
    // With exceptions turned off, malformed input parses to a discarded value, which is no object
    // and so gives an empty id.
    const auto doc = nlohmann::ordered_json::parse(call.input, nullptr, false);
    return doc.is_object() && doc.contains("session_id") ? doc["session_id"].get<std::string>()
                                                         : "";
}

std::vector<std::string> spool_sql(const std::string& sql) {
    std::vector<std::string> firsts;
    for (const Row& row : spool_rows(sql)) firsts.push_back(row.at(0));
    return firsts;
}

std::vector<SpoolMessage> spool_messages(const std::string& sql) {
    std::vector<SpoolMessage> messages;
    // The query must yield the sender first and the body second; with a single column, at(1)
    // throws.
    for (const Row& row : spool_rows(sql)) messages.push_back({row.at(0), row.at(1)});
    return messages;
}

std::vector<fs::path> inbox_messages() {
    std::vector<fs::path> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(the_perch() / "inbox")) {
        if (entry.path().extension() == ".msg") found.push_back(entry.path());
    }
    return found;
}

bool is_broken_database(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string header(16, '\0');
    in.read(header.data(), static_cast<std::streamsize>(header.size()));
    // The length 16 is given because the header ends in a NUL that a plain C string would drop. A
    // 4-byte file counts as broken, while an empty or missing one reads 0 bytes and does not.
    return in.gcount() > 0 && header != std::string("SQLite format 3\0", 16);
}

std::vector<nlohmann::ordered_json> agent_infos() {
    std::vector<nlohmann::ordered_json> infos;
    for (const fs::directory_entry& entry : fs::directory_iterator(data_root())) {
        if (!entry.is_directory()) continue;
        std::ifstream in(entry.path() / "info.json", std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
        // A missing info.json reads as empty text and adds a discarded value, so the result has
        // one entry per directory.
        infos.push_back(nlohmann::ordered_json::parse(text, nullptr, false));
    }
    return infos;
}

}  // namespace fake_kez
