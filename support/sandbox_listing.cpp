// The listing of a failing case's sandbox, taken just before it is removed: every entry under the
// home, the contents of its small text files, and the rows of every spool found.
#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "support/case_record.hpp"
#include "support/files.hpp"
#include "support/kez_names.hpp"
#include "support/sandbox_directory.hpp"
#include "text/lines.hpp"
#include "text/utf8.hpp"

namespace support {
namespace {

// Settings, info.json, markers, the session cache and inbox messages are all far below this.
constexpr std::size_t shown_file_bytes = 4096;
// A spool's text values are shown up to this many bytes each.
constexpr std::size_t shown_value_bytes = 1024;

bool looks_like_text(const std::string& bytes) {
    return text::is_valid_utf8(bytes) && bytes.find('\0') == std::string::npos;
}

using text::plural;

std::string describe_file(const SandboxEntry& entry) {
    std::string text = "file, " + plural(entry.size, "byte", "bytes");
    if (!entry.detail.empty()) return text + ", " + entry.detail + "\n";
    if (!entry.content || entry.content->empty()) return text + "\n";
    const std::string& bytes = *entry.content;
    if (!looks_like_text(bytes)) return text + ", not text\n";
    text += bytes.back() == '\n' ? ":\n" : ", no line feed at the end:\n";
    return text + text::indented(bytes, "    ");
}

std::string describe_entry(const SandboxEntry& entry) {
    using Kind = SandboxEntry::Kind;
    switch (entry.kind) {
        case Kind::directory:
            return "  " + entry.path + "/  directory\n";
        case Kind::file:
            return "  " + entry.path + "  " + describe_file(entry);
        case Kind::link:
            return "  " + entry.path + "  link to " + entry.detail + "\n";
        case Kind::mount_point:
            return "  " + entry.path + "  mount point, not entered\n";
        case Kind::other:
            return "  " + entry.path + "  " + entry.detail + "\n";
        case Kind::unexaminable:
            break;
    }
    return "  " + entry.path + "  " + entry.detail + "\n";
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
            const auto size = static_cast<std::size_t>(sqlite3_column_bytes(row, column));
            const std::string value(text, std::min(size, shown_value_bytes));
            std::string quoted = "'";
            for (const char c : text::decode_utf8_lossy(value)) {
                if (c == '\n') {
                    quoted += "\\n";
                } else {
                    if (c == '\'') quoted += '\'';
                    quoted += c;
                }
            }
            quoted += "'";
            if (size > shown_value_bytes) {
                quoted += " (" + plural(size - shown_value_bytes, "byte", "bytes") + " more)";
            }
            return quoted;
        }
    }
}

// Every row of the messages table with every column; an error is reported as the listing.
std::string describe_spool(const SandboxDirectory& home, const std::string& spool) {
    const std::string title = "spool " + spool;
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(utf8_path(home.path_through(spool)).c_str(), &db, SQLITE_OPEN_READONLY,
                             nullptr);
    sqlite3_stmt* query = nullptr;
    if (rc == SQLITE_OK) {
        rc = sqlite3_prepare_v2(db, "SELECT * FROM messages ORDER BY rowid", -1, &query, nullptr);
    }
    std::string rows;
    std::size_t count = 0;
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
        rc = sqlite3_step(query);
        if (rc != SQLITE_ROW) break;
        if (++count > listed_spool_rows) continue;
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
        text = title + ", table messages, " + plural(count, "row", "rows") +
               (count == 0 ? "\n" : ":\n") + rows;
        if (count > listed_spool_rows) {
            text += "  ... " + plural(count - listed_spool_rows, "row", "rows") + " not shown\n";
        }
    }
    sqlite3_finalize(query);
    sqlite3_close(db);
    return text;
}

}  // namespace

std::string describe_sandbox(const SandboxDirectory& home, bool kept) {
    std::string text = "sandbox " + home.path().string() + " as the case left it (" +
                       (kept ? "kept there" : "removed now") + "):\n";
    if (const std::optional<SandboxDirectory::Swap> swap = home.swapped()) {
        text +=
            "  its path names " + swap->found + ", not the sandbox; listed is the sandbox itself";
        text += swap->held_at.empty() ? "\n" : ", now at " + swap->held_at + "\n";
    }
    const SandboxListing listing = home.list(listed_entries, shown_file_bytes);
    std::vector<std::string> spools;
    for (const SandboxEntry& entry : listing.entries) {
        text += describe_entry(entry);
        const std::size_t slash = entry.path.rfind('/');
        if (entry.kind == SandboxEntry::Kind::file &&
            entry.path.substr(slash == std::string::npos ? 0 : slash + 1) == kez::spool_file) {
            spools.push_back(entry.path);
        }
    }
    if (listing.left_out > 0) {
        text += "  ... " + plural(listing.left_out, "more entry", "more entries") + " not listed\n";
    }
    for (const std::string& spool : spools) text += describe_spool(home, spool);
    return text;
}

}  // namespace support
