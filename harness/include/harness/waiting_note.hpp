// What a running case is waiting for, so the notice that names a slow case can say it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace harness {

// While a WaitingNote lives on a case's thread, the notice that the case is slow ends with what
// `describe` returns at that moment. `describe` runs on another thread, so it must only look at
// what stays valid while the note lives; the note's destructor waits for a call in progress.
// Outside a case, or nested inside another note, it does nothing.
class WaitingNote {
  public:
    explicit WaitingNote(std::function<std::string()> describe);
    ~WaitingNote();
    WaitingNote(const WaitingNote&) = delete;
    WaitingNote& operator=(const WaitingNote&) = delete;

  private:
    bool active_ = false;
};

// Adds a line to the report of the case running on thread `case_thread` (the thread that started a
// child process, say), whatever its outcome; from any thread. Returns false when no case runs on
// that thread.
bool note_for_case_on_thread(std::thread::id case_thread, std::string note);

namespace detail {
// One case's slot, shared by its thread and the scheduler.
struct CaseWaiting;
// Made by the scheduler for each case, and installed on the case's thread while the body runs.
std::shared_ptr<CaseWaiting> make_case_waiting();
void enter_case_waiting(std::shared_ptr<CaseWaiting> slot);
void leave_case_waiting();
// What the case waits for now; empty when it has said nothing.
std::string describe_waiting(CaseWaiting& slot);
// The notes added to the case so far, taken out of the slot.
std::vector<std::string> take_notes(CaseWaiting& slot);
}  // namespace detail

}  // namespace harness
