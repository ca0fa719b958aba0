// The world the explorer's histories move in: every thing docs/contract.md names, with every state
// and change of it the contract allows, one row each. A row has an id, which the rules of
// docs/contract.md name ("[rows: ...]"), and the generator that produces it; a new sentence of the
// contract is a new row here, and a test holds the document and the table to each other. Each
// history notes the rows it reached (Coverage), so a run says how much of the world it tried.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kez_explore {

enum class Row : std::size_t {
    text_plain,
    text_white_ends,
    text_line_breaks,
    text_no_line_feed,
    text_quotes,
    text_markup,
    text_non_ascii,
    text_long,
    text_read_boundary,
    sender_plain,
    sender_agent,
    sender_markup,
    agents_sharing_prefixes,
    agent_appears,
    agent_appears_without_ready,
    agent_restarts,
    session_own,
    session_past,
    session_never_held,
    session_before_its_agent,
    spool_nothing_waits,
    spool_dozens_wait,
    spool_seeded_rows,
    spool_beyond_pipe,
    spool_mebibytes_wait,
    spool_write_locked,
    spool_locked_until_given_up,
    spool_read_locked,
    inbox_message_files,
    inbox_placed_while_running,
    inbox_part_file,
    inbox_other_names,
    inbox_msg_directory,
    inbox_no_header,
    marker_has_messages_set,
    marker_has_messages_cleared,
    marker_idle_ready_set,
    marker_idle_ready_cleared,
    cache_absent,
    cache_kez_own,
    cache_emptied,
    cache_garbage,
    cache_other_format,
    suite_files_kept,
    overlap_deliver_deliver,
    overlap_deliver_check,
    overlap_deliver_idle,
    overlap_check_check,
    overlap_check_idle,
    overlap_idle_idle,
    overlap_inbox_file_check,
    count  // not a row
};

inline constexpr std::size_t row_count = static_cast<std::size_t>(Row::count);

struct WorldRow {
    Row row;
    std::string_view id;         // as docs/contract.md names it
    std::string_view thing;      // what the contract names
    std::string_view state;      // the state or change of it
    std::string_view generator;  // what in the explorer produces it
};

// Every row, in the order of Row.
const std::array<WorldRow, row_count>& world_table();
const WorldRow& world_row(Row row);

// The rows some histories reached, and how many histories reached each.
class Coverage {
  public:
    void reach(Row row) { reached_.set(static_cast<std::size_t>(row)); }
    bool reached(Row row) const { return reached_.test(static_cast<std::size_t>(row)); }
    // Adds the rows of one history.
    void add(const Coverage& history);
    std::size_t rows_reached() const { return reached_.count(); }
    std::size_t histories_reaching(Row row) const {
        return histories_[static_cast<std::size_t>(row)];
    }
    // The ids of the rows not reached, in the table's order.
    std::vector<std::string_view> never_reached() const;

  private:
    std::bitset<row_count> reached_;
    std::array<std::size_t, row_count> histories_{};
};

// The rows of deliver's text: what is in it, and whether it was given with no line feed after it.
void reach_text_rows(Coverage& coverage, std::string_view text, bool no_line_feed);
// The rows of a sender's name, among the agents of the history.
void reach_sender_rows(Coverage& coverage, std::string_view sender,
                       const std::vector<std::string>& agents);

// "reached N of M states".
std::string reached_text(const Coverage& coverage);
// The whole table, one row a line, with how many histories reached each (--coverage).
std::string coverage_table(const Coverage& coverage);

}  // namespace kez_explore
