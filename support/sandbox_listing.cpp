// The listing of a failing case's sandbox, taken just before it is removed: every entry under the
// home, the contents of its small text files, and the rows of every spool found.
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/case_record.hpp"
#include "support/files.hpp"
#include "support/kez_names.hpp"
#include "support/utf8.hpp"

namespace support {
namespace {

namespace fs = std::filesystem;

// Settings, info.json, markers, the session cache and inbox messages are all far below this.
constexpr std::uintmax_t shown_file_bytes = 4096;

std::string indented(const std::string& text, const std::string& prefix) {
    std::string out;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        out += prefix + text.substr(from, end - from) + "\n";
        from = end + 1;
    }
    return out;
}

bool looks_like_text(const std::string& bytes) {
    return is_valid_utf8(bytes) && bytes.find('\0') == std::string::npos;
}

std::string describe_file(const fs::path& path, std::uintmax_t size) {
    std::string text = "file, " + std::to_string(size) + (size == 1 ? " byte" : " bytes");
    if (size == 0 || size > shown_file_bytes) return text + "\n";
    std::string bytes;
    try {
        bytes = read_file(path);
    } catch (const std::exception& e) {
        return text + ", unreadable: " + e.what() + "\n";
    }
    if (!looks_like_text(bytes)) return text + ", not text\n";
    text += bytes.back() == '\n' ? ":\n" : ", no line feed at the end:\n";
    return text + indented(bytes, "    ");
}

// Entries below `dir`, depth first, names in byte order; links are described, never followed.
void list_tree(const fs::path& home, const fs::path& dir, std::string& out,
               std::vector<fs::path>& spools) {
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        entries.push_back(*it);
    }
    if (ec) {
        out += "  " + fs::relative(dir, home).generic_string() + ": could not list (" +
               ec.message() + ")\n";
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.path().filename() < b.path().filename();
    });
    for (const fs::directory_entry& entry : entries) {
        const std::string name = entry.path().lexically_relative(home).generic_string();
        const fs::file_status status = entry.symlink_status(ec);
        out += "  " + name;
        if (ec) {
            out += "  (could not examine: " + ec.message() + ")\n";
        } else if (fs::is_directory(status)) {
            out += "/  directory\n";
            list_tree(home, entry.path(), out, spools);
        } else if (fs::is_regular_file(status)) {
            const std::uintmax_t size = entry.file_size(ec);
            out += "  " + (ec ? "file, size unknown (" + ec.message() + ")\n"
                              : describe_file(entry.path(), size));
            if (entry.path().filename() == kez::spool_file) spools.push_back(entry.path());
        } else if (fs::is_symlink(status)) {
            out += "  link to " + fs::read_symlink(entry.path(), ec).string() + "\n";
        } else {
            out += "  neither file, directory nor link\n";
        }
    }
}

std::string describe_value(sqlite3_stmt* row, int column) {
    switch (sqlite3_column_type(row, column)) {
        case SQLITE_NULL:
            return "NULL";
        case SQLITE_INTEGER:
            return std::to_string(sqlite3_column_int64(row, column));
        case SQLITE_FLOAT:
            return std::to_string(sqlite3_column_double(row, column));
        case SQLITE_BLOB:
            return "blob of " + std::to_string(sqlite3_column_bytes(row, column)) + " bytes";
        default: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
            const std::string value(text,
                                    static_cast<std::size_t>(sqlite3_column_bytes(row, column)));
            std::string quoted = "'";
            for (const char c : decode_utf8_lossy(value)) {
                if (c == '\n') {
                    quoted += "\\n";
                } else {
                    if (c == '\'') quoted += '\'';
                    quoted += c;
                }
            }
            return quoted + "'";
        }
    }
}

// Every row of the messages table with every column; an error is reported as the listing.
std::string describe_spool(const fs::path& home, const fs::path& spool) {
    const std::string title = "spool " + spool.lexically_relative(home).generic_string();
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(utf8_path(spool).c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* query = nullptr;
    if (rc == SQLITE_OK) {
        rc = sqlite3_prepare_v2(db, "SELECT * FROM messages ORDER BY rowid", -1, &query, nullptr);
    }
    std::string rows;
    std::size_t count = 0;
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
        rc = sqlite3_step(query);
        if (rc != SQLITE_ROW) break;
        ++count;
        rows += " ";
        for (int c = 0; c < sqlite3_column_count(query); ++c) {
            rows +=
                std::string(" ") + sqlite3_column_name(query, c) + "=" + describe_value(query, c);
        }
        rows += '\n';
    }
    std::string text;
    if (rc != SQLITE_DONE) {
        text = title + ": could not read the messages table: " +
               (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc)) + "\n";
    } else {
        text = title + ", table messages, " + std::to_string(count) +
               (count == 1 ? " row" : " rows") + (count == 0 ? "\n" : ":\n") + rows;
    }
    sqlite3_finalize(query);
    sqlite3_close(db);
    return text;
}

}  // namespace

std::string describe_sandbox(const std::filesystem::path& home, bool kept) {
    std::string text = "sandbox " + home.string() + " as the case left it (" +
                       (kept ? "kept there" : "removed now") + "):\n";
    std::vector<fs::path> spools;
    list_tree(home, home, text, spools);
    for (const fs::path& spool : spools) text += describe_spool(home, spool);
    return text;
}

}  // namespace support
