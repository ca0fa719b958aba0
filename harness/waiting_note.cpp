#include "harness/waiting_note.hpp"

#include <map>
#include <mutex>
#include <utility>

namespace harness {

namespace detail {

struct CaseWaiting {
    std::mutex mutex;
    std::function<std::string()> describe;  // guarded by mutex
    std::vector<std::string> notes;         // guarded by mutex
};

}  // namespace detail

namespace {

// A plain pointer to the slot the case thread's entry in CaseThreads owns: a thread_local with a
// destructor crashes at thread exit on MinGW-w64, whose emulated thread storage goes first.
thread_local detail::CaseWaiting* current_case = nullptr;

// The slot of each case thread, for notes from other threads.
struct CaseThreads {
    std::mutex mutex;
    std::map<std::thread::id, std::shared_ptr<detail::CaseWaiting>> slots;
};
// Never destroyed: a note may come from the interrupt watcher's thread while the program exits.
CaseThreads& case_threads() {
    static CaseThreads& threads = *new CaseThreads;
    return threads;
}

}  // namespace

bool note_for_case_on_thread(std::thread::id case_thread, std::string note) {
    std::shared_ptr<detail::CaseWaiting> slot;
    {
        std::lock_guard lock(case_threads().mutex);
        const auto found = case_threads().slots.find(case_thread);
        if (found == case_threads().slots.end()) return false;
        slot = found->second;
    }
    std::lock_guard lock(slot->mutex);
    slot->notes.push_back(std::move(note));
    return true;
}

WaitingNote::WaitingNote(std::function<std::string()> describe) {
    if (!current_case) return;
    std::lock_guard lock(current_case->mutex);
    if (current_case->describe) return;
    current_case->describe = std::move(describe);
    active_ = true;
}

WaitingNote::~WaitingNote() {
    if (!active_) return;
    std::lock_guard lock(current_case->mutex);
    current_case->describe = nullptr;
}

namespace detail {

std::shared_ptr<CaseWaiting> make_case_waiting() { return std::make_shared<CaseWaiting>(); }

void enter_case_waiting(std::shared_ptr<CaseWaiting> slot) {
    std::lock_guard lock(case_threads().mutex);
    current_case = slot.get();
    case_threads().slots[std::this_thread::get_id()] = std::move(slot);
}

void leave_case_waiting() {
    std::lock_guard lock(case_threads().mutex);
    case_threads().slots.erase(std::this_thread::get_id());
    current_case = nullptr;
}

std::vector<std::string> take_notes(CaseWaiting& slot) {
    std::lock_guard lock(slot.mutex);
    return std::exchange(slot.notes, {});
}

std::string describe_waiting(CaseWaiting& slot) {
    std::lock_guard lock(slot.mutex);
    return slot.describe ? slot.describe() : std::string();
}

}  // namespace detail

}  // namespace harness
