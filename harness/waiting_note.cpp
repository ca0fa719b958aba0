#include "harness/waiting_note.hpp"

#include <map>
#include <mutex>
#include <utility>

namespace harness {

namespace detail {

struct CaseWaiting {
    struct Note {
        std::string text;
        std::string kind;  // notes of one kind are counted on the first one's line
        std::size_t count = 1;
    };
    std::mutex mutex;
    std::function<std::string()> describe;  // guarded by mutex
    std::vector<Note> notes;                // guarded by mutex
};

}  // namespace detail

namespace {

// The slot of each case thread, for notes from a thread that knows only which thread started a
// child process (the interrupt watcher's).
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

bool note_for_case_on_thread(std::thread::id case_thread, std::string note,
                             const std::string& kind) {
    std::shared_ptr<detail::CaseWaiting> slot;
    {
        std::lock_guard lock(case_threads().mutex);
        const auto found = case_threads().slots.find(case_thread);
        if (found == case_threads().slots.end()) return false;
        slot = found->second;
    }
    detail::add_note(*slot, std::move(note), kind);
    return true;
}

void CaseContext::add_note(std::string note) {
    if (waiting_) detail::add_note(*waiting_, std::move(note));
}

WaitingNote::WaitingNote(CaseContext* context, std::function<std::string()> describe) {
    detail::CaseWaiting* const slot = context ? context->waiting() : nullptr;
    if (!slot) return;
    std::lock_guard lock(slot->mutex);
    if (slot->describe) return;
    slot->describe = std::move(describe);
    slot_ = slot;
}

WaitingNote::~WaitingNote() {
    if (!slot_) return;
    std::lock_guard lock(slot_->mutex);
    slot_->describe = nullptr;
}

namespace detail {

std::shared_ptr<CaseWaiting> make_case_waiting() { return std::make_shared<CaseWaiting>(); }

void enter_case_waiting(std::shared_ptr<CaseWaiting> slot) {
    std::lock_guard lock(case_threads().mutex);
    case_threads().slots[std::this_thread::get_id()] = std::move(slot);
}

void leave_case_waiting() {
    std::lock_guard lock(case_threads().mutex);
    case_threads().slots.erase(std::this_thread::get_id());
}

void add_note(CaseWaiting& slot, std::string note, const std::string& kind) {
    std::lock_guard lock(slot.mutex);
    if (!kind.empty()) {
        for (CaseWaiting::Note& earlier : slot.notes) {
            if (earlier.kind == kind) {
                ++earlier.count;
                return;
            }
        }
    }
    slot.notes.push_back({std::move(note), kind});
}

std::vector<std::string> take_notes(CaseWaiting& slot) {
    std::lock_guard lock(slot.mutex);
    std::vector<std::string> lines;
    for (CaseWaiting::Note& note : std::exchange(slot.notes, {})) {
        if (note.count > 1) note.text += "; " + std::to_string(note.count) + " times in all";
        lines.push_back(std::move(note.text));
    }
    return lines;
}

std::string describe_waiting(CaseWaiting& slot) {
    std::lock_guard lock(slot.mutex);
    return slot.describe ? slot.describe() : std::string();
}

}  // namespace detail

}  // namespace harness
