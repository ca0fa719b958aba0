/*
 * Holds the table of states a history can bring about, and sorts texts and senders into its rows.
 * While a history runs, its own Coverage is marked row by row; Coverage::add then merges it into a
 * running total. The total answers which rows were never reached and how many histories reached
 * each one, and the two report functions put that into words. Everything rests on one rule,
 * checked at compile time: a row's place in the table equals the numeric value of its Row.
 */
#include "world.hpp"

#include <algorithm>
#include <sstream>

namespace kez_explore {
namespace {

// An entry gives the Row, the id used in reports, the thing concerned, the state it is in, and
// what generates that state. The array is indexed by Row, so a new state needs its entry at the
// same position as its enumerator, not simply at the end of its group.
constexpr std::array<WorldRow, row_count> rows{{
    {Row::text_plain, "text.plain", "deliver's text", "plain words", "text_shape_gen"},
    {Row::text_white_ends, "text.white_ends", "deliver's text",
     "white space at either end, with and without a final line feed", "text_shape_gen"},
    {Row::text_line_breaks, "text.line_breaks", "deliver's text",
     "line feeds and CR LF inside, a carriage return at the end", "text_shape_gen, the opening"},
    {Row::text_no_line_feed, "text.no_line_feed", "deliver's text",
     "piped with no line feed after it", "single deliver steps, the opening"},
    {Row::text_quotes, "text.quotes", "deliver's text", "quotes, apostrophes and backslashes",
     "text_shape_gen"},
    {Row::text_markup, "text.markup", "deliver's text",
     "<, >, &, character references, ]]> and the wrapper's own tags", "text_shape_gen"},
    {Row::text_non_ascii, "text.non_ascii", "deliver's text", "accents, combining marks, emoji",
     "text_shape_gen"},
    {Row::text_long, "text.long", "deliver's text", "tens of KiB", "text_shape_gen"},
    {Row::text_read_boundary, "text.read_boundary", "deliver's text",
     "a multi-byte character straddling 4 KiB, 64 KiB or 1 MiB", "boundary_text_shape_gen"},
    {Row::sender_plain, "sender.plain", "sender", "a name that is no agent's", "sender_gen"},
    {Row::sender_agent, "sender.agent", "sender", "an agent of the cast, the receiver too",
     "sender_gen"},
    {Row::sender_markup, "sender.markup", "sender", "a name holding \", <, & or </kez_messages>",
     "sender_gen"},
    {Row::agents_sharing_prefixes, "agents.sharing_prefixes", "agents",
     "two or more whose names and session ids share prefixes", "cast_gen"},
    {Row::agent_appears, "agent.appears", "agents",
     "one appears while the session cache names others", "agent_appears_step"},
    {Row::agent_appears_without_ready, "agent.appears_without_ready", "agents",
     "one appears with its perch, inbox and info.json but no ready", "agent_appears_step"},
    {Row::agent_restarts, "agent.restarts", "agents", "one restarts with a new session id",
     "single hook steps after a restart"},
    {Row::session_own, "session.own", "hook sessions", "the agent's own", "single hook steps"},
    {Row::session_past, "session.past", "hook sessions",
     "one its agent held before it restarted, which the cache may still name",
     "single hook steps with a past session"},
    {Row::session_never_held, "session.never_held", "hook sessions", "one no agent ever held",
     "single hook steps with a past session"},
    {Row::session_before_its_agent, "session.before_its_agent", "hook sessions",
     "looked up while no agent holds it, then an agent appears with it", "the opening"},
    {Row::spool_nothing_waits, "spool.nothing_waits", "spool", "hook-check with nothing waiting",
     "single hook steps"},
    {Row::spool_dozens_wait, "spool.dozens_wait", "spool", "a dozen texts or more waiting",
     "deliver bursts, seeding"},
    {Row::spool_seeded_rows, "spool.seeded_rows", "spool", "rows the suite wrote itself",
     "seed steps"},
    {Row::spool_beyond_pipe, "spool.beyond_pipe", "spool",
     "more waiting than a pipe holds (64 KiB)", "seed steps of long texts"},
    {Row::spool_mebibytes_wait, "spool.mebibytes_wait", "spool", "several MiB waiting at once",
     "seed steps of MiB texts"},
    {Row::spool_write_locked, "spool.write_locked", "spool",
     "locked by another process for a moment", "locked spool steps"},
    {Row::spool_locked_until_given_up, "spool.locked_until_given_up", "spool",
     "locked until kez gives up waiting", "locked spool steps, the opening"},
    {Row::spool_read_locked, "spool.read_locked", "spool",
     "another process holding a read transaction", "locked spool steps"},
    {Row::inbox_message_files, "inbox.message_files", "inbox", "message files waiting",
     "inbox steps"},
    {Row::inbox_placed_while_running, "inbox.placed_while_running", "inbox",
     "a message file placed while commands run", "steps together"},
    {Row::inbox_part_file, "inbox.part_file", "inbox", "a .part file left half-written",
     "inbox entry steps"},
    {Row::inbox_other_names, "inbox.other_names", "inbox",
     "a file whose name is not a message file's", "inbox entry steps"},
    {Row::inbox_msg_directory, "inbox.msg_directory", "inbox", "a directory named *.msg",
     "inbox entry steps"},
    {Row::inbox_no_header, "inbox.no_header", "inbox", "a .msg file without the header line",
     "inbox entry steps"},
    {Row::marker_has_messages_set, "marker.has_messages_set", "markers",
     ".has-messages created by deliver or the suite's seeding", "deliver steps, seed steps"},
    {Row::marker_has_messages_cleared, "marker.has_messages_cleared", "markers",
     ".has-messages removed by hook-check", "hook-check steps"},
    {Row::marker_idle_ready_set, "marker.idle_ready_set", "markers",
     ".idle-ready created by hook-idle", "hook-idle steps"},
    {Row::marker_idle_ready_cleared, "marker.idle_ready_cleared", "markers",
     ".idle-ready removed by hook-check", "hook-check steps"},
    {Row::cache_absent, "cache.absent", "session cache", "no cache yet at a lookup",
     "the first hook-check"},
    {Row::cache_kez_own, "cache.kez_own", "session cache", "kez's own cache at a lookup",
     "later hook-checks"},
    {Row::cache_emptied, "cache.emptied", "session cache", "an empty file", "cache steps"},
    {Row::cache_garbage, "cache.garbage", "session cache", "bytes that are no format at all",
     "cache steps"},
    {Row::cache_other_format, "cache.other_format", "session cache",
     "another program's JSON, naming sessions of no agent", "cache steps"},
    {Row::suite_files_kept, "suite_files.kept", "the suite's files",
     "settings.json, LIVE_AGENT_IDS.json, info.json, ready and message files not handed over, "
     "after a step",
     "every step"},
    {Row::overlap_deliver_deliver, "overlap.deliver_deliver", "overlapping runs", "two delivers",
     "steps together"},
    {Row::overlap_deliver_check, "overlap.deliver_check", "overlapping runs",
     "a deliver and a hook-check", "steps together"},
    {Row::overlap_deliver_idle, "overlap.deliver_idle", "overlapping runs",
     "a deliver and a hook-idle", "steps together"},
    {Row::overlap_check_check, "overlap.check_check", "overlapping runs", "two hook-checks",
     "steps together"},
    {Row::overlap_check_idle, "overlap.check_idle", "overlapping runs",
     "a hook-check and a hook-idle", "steps together"},
    {Row::overlap_idle_idle, "overlap.idle_idle", "overlapping runs", "two hook-idles",
     "steps together"},
    {Row::overlap_inbox_file_check, "overlap.inbox_file_check", "overlapping runs",
     "a message file placed while a hook-check runs", "steps together"},
}};

// Also catches an entry that was left out: the array then ends in a zero-initialized element whose
// row is 0, which cannot match its index there. Swapping two entries fails at the first of them.
constexpr bool in_order() {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (static_cast<std::size_t>(rows[i].row) != i) return false;
    }
    return true;
}
// Without this check a misplaced entry would compile, and reports would put one state's id and
// description on another's count.
static_assert(in_order(), "the table's rows stand in the order of Row");

}  // namespace

const std::array<WorldRow, row_count>& world_table() { return rows; }

// A direct index with no search and no bounds check, so the argument must be a real enumerator
// below row_count.
const WorldRow& world_row(Row row) { return rows[static_cast<std::size_t>(row)]; }

// The argument must be the coverage of a single history. Its own per-row counts are not read, only
// whether each row was reached, so passing a total merged from five histories would add one to a
// row instead of five.
void Coverage::add(const Coverage& history) {
    reached_ |= history.reached_;
    // A row that a history reached many times still adds 1, since the count is of histories and
    // not of occurrences.
    for (std::size_t i = 0; i < row_count; ++i) histories_[i] += history.reached_.test(i) ? 1 : 0;
}

// The ids come back in table order. The views point into the table, which lives as long as the
// program, so they stay valid after this Coverage is gone.
std::vector<std::string_view> Coverage::never_reached() const {
    std::vector<std::string_view> ids;
    for (const WorldRow& row : rows) {
        if (!reached(row.row)) ids.push_back(row.id);
    }
    return ids;
}

// The tests are independent, so one text can reach several rows, or none: "a-b" piped with a line
// feed matches nothing here. The flag no_line_feed comes from the caller because it describes how
// the text was piped, which the text itself cannot show.
void reach_text_rows(Coverage& coverage, std::string_view text, bool no_line_feed) {
    const auto has_any = [text](std::string_view bytes) {
        return text.find_first_of(bytes) != std::string_view::npos;
    };
    // Plain means nothing but ASCII letters, digits, dots and spaces, so the digits and dot of a
    // mark such as "msg3." do not spoil it. A tab or a hyphen does. An empty text has no offending
    // character and counts as plain.
    const bool plain = text.find_first_not_of(
                           "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789. ") ==
                       std::string_view::npos;
    if (plain) coverage.reach(Row::text_plain);
    const auto white = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    // The empty check must come first, as front() and back() are undefined on an empty view. A
    // space at an end reaches this row along with the plain one: " msg3." is both.
    if (!text.empty() && (white(text.front()) || white(text.back()))) {
        coverage.reach(Row::text_white_ends);
    }
    if (has_any("\r\n")) coverage.reach(Row::text_line_breaks);
    if (no_line_feed) coverage.reach(Row::text_no_line_feed);
    if (has_any("\"'\\")) coverage.reach(Row::text_quotes);
    if (has_any("<>&")) coverage.reach(Row::text_markup);
    // The cast matters where char is signed: there the byte 0xC3 is -61, and comparing it with
    // 0x80 directly would be false.
    const bool non_ascii = std::any_of(
        text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (non_ascii) coverage.reach(Row::text_non_ascii);
    // 8 KiB is the shortest run that long_run_gen makes, so a text holding such a run always
    // reaches this row.
    if (text.size() >= 8 * 1024) coverage.reach(Row::text_long);
    // A character that starts before a boundary a reader's buffer may end at, and ends after it.
    for (const std::size_t boundary : {4096u, 65536u, 1048576u}) {
        // The byte at index boundary is the first one of the next block. In UTF-8 a byte of the
        // form 10xxxxxx continues a character, so finding one there means the character began in
        // the block before. boundary_text_shape(4096) puts 4095 letters first, then 0xC3 at index
        // 4095 and 0xA9 at 4096; 0xA9 & 0xC0 is 0x80, which matches. The size test keeps the index
        // inside the text.
        if (boundary < text.size() && (static_cast<unsigned char>(text[boundary]) & 0xC0) == 0x80) {
            coverage.reach(Row::text_read_boundary);
        }
    }
}

// Unlike a text, a sender reaches exactly one row. The agents are those of the history's cast, and
// a name must equal one of them entirely; sharing a prefix is not enough.
void reach_sender_rows(Coverage& coverage, std::string_view sender,
                       const std::vector<std::string>& agents) {
    // Markup is tested first, so it wins even if an agent had such a name. A lone > or an
    // apostrophe does not count as markup here.
    if (sender.find_first_of("\"<&") != std::string_view::npos) {
        coverage.reach(Row::sender_markup);
    } else if (std::find(agents.begin(), agents.end(), sender) != agents.end()) {
        coverage.reach(Row::sender_agent);
    } else {
        coverage.reach(Row::sender_plain);
    }
}

// time_in_kez ends the summary line with this, so it carries no full stop or line feed.
std::string reached_text(const Coverage& coverage) {
    return "reached " + std::to_string(coverage.rows_reached()) + " of " +
           std::to_string(row_count) + " states";
}

// Lists the whole table, reached or not, one line per row in table order, for example "  reached
// text.plain: deliver's text, plain words (text_shape_gen; 1 history)". The generator is named so
// that a reader who sees NEVER knows which one should have produced the state.
std::string coverage_table(const Coverage& coverage) {
    std::ostringstream table;
    for (const WorldRow& row : rows) {
        const std::size_t n = coverage.histories_reaching(row.row);
        // Both labels are padded to ten characters, so the ids line up in a column. The label
        // follows the number of histories, so NEVER always stands with "0 histories".
        table << (n > 0 ? "  reached " : "  NEVER   ") << row.id << ": " << row.thing << ", "
              << row.state << " (" << row.generator << "; "
              << (n == 1 ? "1 history" : std::to_string(n) + " histories") << ")\n";
    }
    return table.str();
}

}  // namespace kez_explore
