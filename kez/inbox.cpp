/*
 * Finds message files in perch/inbox, takes them by renaming, and deletes them or puts them back.
 * A file counts when its name passes time_in_name and its content passes parsed. has_message_files
 * applies both tests and moves nothing; the constructor renames what passes and records paths and
 * message. The caller reads messages() and then calls handed_over(), which deletes the claimed
 * files; without that call the destructor renames them back.
 */
#include "inbox.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "layout.hpp"
#include "platform.hpp"

namespace kez {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view reply_to = "__REPLY_TO__:";
// A message is a text for an agent to read; anything larger is not one of them.
constexpr std::size_t largest_message = 16 * 1024 * 1024;

bool all_digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "<digits>-<digits>.msg"; the first digits, the time it was written, when the name is one.
std::optional<std::string> time_in_name(const std::string& name) {
    if (!name.ends_with(".msg")) return std::nullopt;
    const std::string_view stem = std::string_view(name).substr(0, name.size() - 4);
    const std::size_t dash = stem.find('-');
    // "17-42.msg" gives "17". "17-4-2.msg" fails, because the part after the first dash, "4-2", is
    // not all digits.
    if (dash == std::string_view::npos || !all_digits(stem.substr(0, dash)) ||
        !all_digits(stem.substr(dash + 1))) {
        return std::nullopt;
    }
    return std::string(stem.substr(0, dash));
}

std::optional<SpoolMessage> parsed(const std::string& content) {
    const std::size_t line_end = content.find('\n');
    if (!content.starts_with(reply_to) || line_end == std::string::npos) return std::nullopt;
    // In "__REPLY_TO__:ann\nhi" the prefix takes 13 bytes and the line feed is at 16, so the
    // sender is the 3 bytes from 13 and the body starts at 17. The prefix holds no line feed, so
    // the subtraction cannot wrap. The id is 0 because no spool row stands behind a file.
    SpoolMessage m{0, content.substr(reply_to.size(), line_end - reply_to.size()),
                   content.substr(line_end + 1)};
    if (m.from.empty() || m.body.empty()) return std::nullopt;
    return m;
}

}  // namespace

bool has_message_files(const fs::path& perch) {
    std::error_code ec;
    for (fs::directory_iterator it(perch / "inbox", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code status_error;
        if (!fs::is_regular_file(it->symlink_status(status_error))) continue;
        if (!time_in_name(it->path().filename().string())) continue;
        const std::optional<std::string> content = read_regular_file(it->path(), largest_message);
        if (content && parsed(*content)) return true;
    }
    return false;
}

InboxClaim::InboxClaim(const fs::path& perch) {
    const fs::path inbox = perch / "inbox";
    std::error_code ec;
    // A missing inbox, or one that is itself a link, gives an empty claim and no error.
    if (!fs::is_directory(fs::symlink_status(inbox, ec))) return;
    struct Found {
        std::string time, name;
    };
    // Names are gathered before the first rename, since a directory iteration may or may not show
    // entries renamed while it runs.
    std::vector<Found> found;
    for (fs::directory_iterator it(inbox, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code status_error;
        if (!fs::is_regular_file(it->symlink_status(status_error))) continue;
        if (std::optional<std::string> time = time_in_name(name)) found.push_back({*time, name});
    }
    // Times of one length sort as numbers do.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        // "9-5.msg" comes before "10-1.msg" because length 1 is less than 2, although "10" sorts
        // before "9" as text.
        return std::pair(a.time.size(), a.name) < std::pair(b.time.size(), b.name);
    });
    for (const Found& f : found) {
        const fs::path original = inbox / f.name;
        // Read before it is claimed, so a malformed file is never moved.
        const std::optional<std::string> before = read_regular_file(original, largest_message);
        if (!before || !parsed(*before)) continue;
        fs::path claimed = original;
        // The new name no longer ends in ".msg", so time_in_name turns it down in other runs.
        claimed += ".claimed-" + std::to_string(process_id());
        std::error_code lost;
        fs::rename(original, claimed, lost);
        if (lost) continue;  // another hook-check has it
        // What was claimed is what is handed over; it may have been replaced in between.
        const std::optional<std::string> content = read_regular_file(claimed, largest_message);
        std::optional<SpoolMessage> message = content ? parsed(*content) : std::nullopt;
        if (!message) {
            fs::rename(claimed, original, lost);
            continue;
        }
        files_.push_back({original, claimed});
        messages_.push_back(std::move(*message));
    }
}

InboxClaim::~InboxClaim() {
    for (const Claimed& f : files_) {
        std::error_code ignored;
        fs::rename(f.claimed, f.original, ignored);
    }
}

void InboxClaim::handed_over() {
    for (const Claimed& f : files_) {
        std::error_code ignored;
        fs::remove(f.claimed, ignored);
    }
    // Leaves the destructor nothing to put back; messages_ stays readable.
    files_.clear();
}

}  // namespace kez
