// A live status line for a long case (the explorer's progress): one line at the bottom of the
// console, rewritten in place, gone when the case ends. Only a terminal outside CI shows it, and
// not with --color never: a log or a pipe gets none of it, as a carriage return and an erase
// sequence in a CI log are noise.
#pragma once

#include <ostream>
#include <string>

namespace harness {

// Replaces the status line with `text` (cut to 79 bytes, so it never wraps on an 80-column
// terminal; keep it ASCII), or does nothing when the run's console shows none. Any thread.
void show_status(const std::string& text);
// Erases the status line, if one is shown; a case calls it before writing a line of its own.
void clear_status();

namespace detail {
// The harness's side: a run starts the line on its console (`shown` false: the line stays off) and
// ends it, erased, when its cases are done.
void start_status(std::ostream& out, bool shown);
void end_status();
// Held while the report writes a line: the status line is erased first, and not shown again until
// the report's line is out.
class StatusPause {
  public:
    StatusPause();
    ~StatusPause();
    StatusPause(const StatusPause&) = delete;
    StatusPause& operator=(const StatusPause&) = delete;
};
}  // namespace detail

}  // namespace harness
