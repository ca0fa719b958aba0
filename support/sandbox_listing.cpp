// The listing of a failing case's sandbox, taken just before it is removed: every entry under the
// home, the contents of its small text files, and the rows of every spool found.
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "harness/report_text.hpp"
#include "support/case_record.hpp"
#include "support/files.hpp"
#include "support/kez_names.hpp"
#include "support/sandbox_directory.hpp"
#include "support/sandbox_path.hpp"
#include "support/spool.hpp"
#include "support/step_error.hpp"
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
    // Names and link targets are kez's to choose: each is shown on its line, escaped.
    const std::string path = harness::terminal_name(entry.path);
    switch (entry.kind) {
        case Kind::directory:
            return "  " + path + "/  directory\n";
        case Kind::file:
            return "  " + path + "  " + describe_file(entry);
        case Kind::link:
            return "  " + path + "  link to " + harness::terminal_name(entry.detail) + "\n";
        case Kind::mount_point:
            return "  " + path + "  mount point, not entered\n";
        case Kind::other:
            return "  " + path + "  " + entry.detail + "\n";
        case Kind::unexaminable:
            break;
    }
    return "  " + path + "  " + entry.detail + "\n";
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

// At most this many bytes of values are read from a spool, over all its rows; the listing stops
// reading at the row that passes it.
constexpr std::size_t read_spool_bytes = 1024 * 1024;
// A messages table with more columns than this is not read: a row's values must stay few.
constexpr int read_spool_columns = 64;

std::string shown_sql(const std::string& sql) {
    std::string shown = text::decode_utf8_lossy(sql.substr(0, shown_value_bytes));
    if (sql.size() > shown_value_bytes) {
        shown += "\n(" + plural(sql.size() - shown_value_bytes, "byte", "bytes") + " more)";
    }
    return text::indented(shown + "\n", "    ");
}

// The rows of the messages table with every column, in row order, as many as the listing shows
// and no more (the spool is opened as support/spool.hpp says, so a link, a view or endless work is
// refused); an error is reported as the listing.
std::string describe_spool(const SandboxDirectory& home, const std::string& spool) {
    const std::string title = "spool " + spool;
    // SQLite opens by path, and refuses a link on it; a sandbox whose path names something else is
    // not read.
    if (home.swapped()) return title + ": not read, the sandbox is no longer at its path\n";
    const std::size_t slash = spool.rfind('/');
    const SandboxPath perch =
        slash == std::string::npos ? SandboxPath(home) : SandboxPath(home) / spool.substr(0, slash);
    std::string rows;
    std::size_t count = 0;
    bool more = false;
    std::optional<SpoolConnection> opened;
    try {
        const SpoolConnection& connection = opened.emplace(perch, SpoolAccess::read);
        const std::optional<SpoolConnection::Found> messages = connection.messages();
        if (messages && messages->type != "table") {
            return title + ": not read, its messages is a " + messages->type + ":\n" +
                   shown_sql(messages->sql);
        }
        SpoolQuery query(connection, "SELECT * FROM messages ORDER BY rowid", "listing its rows");
        const int columns = sqlite3_column_count(query.get());
        if (columns > read_spool_columns) {
            return title + ": not read, its messages has " + std::to_string(columns) + " columns\n";
        }
        std::size_t bytes = 0;
        while (query.next()) {
            if (count == listed_spool_rows || bytes > read_spool_bytes) {
                more = true;
                break;
            }
            ++count;
            rows += " ";
            for (int c = 0; c < columns; ++c) {
                bytes += static_cast<std::size_t>(sqlite3_column_bytes(query.get(), c));
                rows += std::string(" ") + sqlite3_column_name(query.get(), c) + "=" +
                        describe_value(query.get(), c);
            }
            rows += '\n';
        }
    } catch (const SpoolRefused& e) {
        return title + ": not read: " + e.finding() + "\n";
    } catch (const StepError& e) {
        // SQLite's own words where there is a connection to ask; the suite's otherwise.
        const std::string reason = opened ? sqlite3_errmsg(opened->get()) : e.what();
        return title + ": could not read the messages table: " + reason + "\n";
    }
    if (more) {
        return title + ", table messages, more than " + plural(count, "row", "rows") + ":\n" +
               rows + "  ... more rows, not read\n";
    }
    return title + ", table messages, " + plural(count, "row", "rows") +
           (count == 0 ? "\n" : ":\n") + rows;
}

}  // namespace

std::string describe_sandbox(const SandboxDirectory& home, bool kept) {
    std::string text = "sandbox " + home.path().string() + " as the case left it (" +
                       (kept ? "kept there" : "removed now") + "):\n";
    if (const std::optional<SandboxDirectory::Swap> swap = home.swapped()) {
        text += "  its path names " + harness::terminal_name(swap->found) +
                ", not the sandbox; listed is the sandbox itself";
        text += swap->held_at.empty() ? "\n"
                                      : ", now at " + harness::terminal_name(swap->held_at) + "\n";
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
