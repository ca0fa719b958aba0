// What the harness keeps about one running case, handed to its body as the case's one context:
// the record its report shows when it fails, the sandboxes it kept, the user's --keep-sandbox
// choice, the notes and "waiting on" text of its slow-case notice, and what a library keeps for
// the case (its parts). The harness makes one for each run of a case and drops it when the body
// has ended; nothing about a running case is kept anywhere else.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "harness/kept_sandbox.hpp"

namespace harness {

namespace detail {
// The part of a case shared with the scheduler's thread (see waiting_note.hpp).
struct CaseWaiting;
}  // namespace detail

class CaseContext {
  public:
    // A context of its own, as for a case run outside the scheduler (a test of a library, say):
    // the slow-case notice has no note to show from it.
    explicit CaseContext(KeepSandbox keep = KeepSandbox::none,
                         std::shared_ptr<detail::CaseWaiting> waiting = nullptr);
    CaseContext(const CaseContext&) = delete;
    CaseContext& operator=(const CaseContext&) = delete;

    // Which sandboxes the user asked to keep (--keep-sandbox).
    KeepSandbox keep_sandbox() const { return keep_; }

    // Appends to the case's record: text the report shows, as test runners show a test's captured
    // output, only when the case fails, after the failure, on the console (under "captured
    // output:") and in JUnit <system-out>.
    void attach_to_record(std::string_view text) { record_.append(text); }
    // Names `path` in the case's report, passed or failed.
    void report_kept_sandbox(std::string path) { kept_.push_back(std::move(path)); }
    // Adds a line to the case's report whatever its outcome (see CaseResult::notes); dropped by a
    // context without the scheduler's slot.
    void add_note(std::string note);

    // The one `Part` of this case, made from the context the first time it is asked for and
    // destroyed with it: where a library keeps what it gathers about the case (a record of the
    // programs the case ran, say) until the case ends. `Part` must be constructible from a
    // CaseContext&.
    template <class Part>
    Part& part() {
        std::shared_ptr<void>& slot = parts_[std::type_index(typeid(Part))];
        if (!slot) slot = std::make_shared<Part>(*this);
        return *static_cast<Part*>(slot.get());
    }

    // Used by the harness when the body has ended, and by WaitingNote.
    std::string take_record() { return std::exchange(record_, {}); }
    std::vector<std::string> take_kept_sandboxes() { return std::exchange(kept_, {}); }
    detail::CaseWaiting* waiting() const { return waiting_.get(); }

  private:
    KeepSandbox keep_;
    std::shared_ptr<detail::CaseWaiting> waiting_;
    std::string record_;
    std::vector<std::string> kept_;
    std::map<std::type_index, std::shared_ptr<void>> parts_;
};

}  // namespace harness
