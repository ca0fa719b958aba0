// What a running case is waiting for, so the notice that names a slow case can say it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harness/case_context.hpp"

namespace harness {

// While a WaitingNote lives, the notice that its case is slow ends with what `describe` returns at
// that moment. `describe` runs on another thread, so it must only look at what stays valid while
// the note lives; the note's destructor waits for a call in progress. Without a context, with one
// the scheduler did not make, or nested inside another note of the same case, it does nothing.
class WaitingNote {
  public:
    WaitingNote(CaseContext* context, std::function<std::string()> describe);
    ~WaitingNote();
    WaitingNote(const WaitingNote&) = delete;
    WaitingNote& operator=(const WaitingNote&) = delete;

  private:
    detail::CaseWaiting* slot_ = nullptr;  // set while this note is the one shown
};

// Adds a line to the report of the case running on thread `case_thread` (the thread that started a
// child process, for a signal that process sent), whatever its outcome; from any thread. Returns
// false when no case runs on that thread. A case's own code uses CaseContext::add_note instead.
// Notes of the same non-empty `kind` are not repeated: the first one's line ends with how many
// came ("; 3 times in all"), so a process that signals in a loop makes one line, not millions.
bool note_for_case_on_thread(std::thread::id case_thread, std::string note,
                             const std::string& kind = "");

namespace detail {
// Made by the scheduler for each case and handed to its context; while the body runs, the slot is
// also found from the case's thread (see note_for_case_on_thread).
std::shared_ptr<CaseWaiting> make_case_waiting();
void enter_case_waiting(std::shared_ptr<CaseWaiting> slot);
void leave_case_waiting();
void add_note(CaseWaiting& slot, std::string note, const std::string& kind = "");
// What the case waits for now; empty when it has said nothing.
std::string describe_waiting(CaseWaiting& slot);
// The notes added to the case so far, taken out of the slot.
std::vector<std::string> take_notes(CaseWaiting& slot);
}  // namespace detail

}  // namespace harness
