/*
 * Keeps one transient status line on a terminal and wipes it before other output. start_status
 * sets the stream, show_status redraws the line, and end_status wipes it and forgets the stream,
 * after which show_status does nothing. All of them share one mutex-guarded record, in which shown
 * is true only while out is set.
 */
#include "harness/status_line.hpp"

#include <mutex>

namespace harness {
namespace {

// One short of the usual 80 columns, so the line does not wrap; a carriage return could not get
// back to the start of a wrapped line.
constexpr std::size_t widest = 79;
constexpr const char* erase = "\r\x1b[K";

// Never destroyed: a case abandoned at exit may still show its status.
struct StatusLine {
    std::recursive_mutex mutex;  // write_under_status may call clear_status
    std::ostream* out = nullptr;
    bool shown = false;  // a line is on the screen now
};

StatusLine& status_line() {
    static StatusLine& line = *new StatusLine;
    return line;
}

// The caller must hold the mutex. Checking shown first also protects the dereference of out.
void erase_locked(StatusLine& line) {
    if (!line.shown) return;
    *line.out << erase << std::flush;
    line.shown = false;
}

}  // namespace

void show_status(const std::string& text) {
    StatusLine& line = status_line();
    const std::lock_guard lock(line.mutex);
    if (line.out == nullptr) return;
    *line.out << '\r' << text.substr(0, widest) << "\x1b[K" << std::flush;
    line.shown = true;
}

void clear_status() {
    StatusLine& line = status_line();
    const std::lock_guard lock(line.mutex);
    erase_locked(line);
}

namespace detail {

void start_status(std::ostream& out, bool shown) {
    StatusLine& line = status_line();
    const std::lock_guard lock(line.mutex);
    line.out = shown ? &out : nullptr;
    line.shown = false;
}

void end_status() {
    StatusLine& line = status_line();
    const std::lock_guard lock(line.mutex);
    if (line.out != nullptr) erase_locked(line);
    line.out = nullptr;
}

// Holds the mutex for the object's whole life, so status updates from other threads wait until the
// pause ends. It must be destroyed on the thread that created it.
StatusPause::StatusPause() {
    StatusLine& line = status_line();
    line.mutex.lock();
    if (line.out != nullptr) erase_locked(line);
}

StatusPause::~StatusPause() { status_line().mutex.unlock(); }

}  // namespace detail

}  // namespace harness
