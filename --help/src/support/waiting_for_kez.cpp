/*
 * Words a case's waiting note by asking the child, each time the text is built, whether it has
 * exited.
 */
#include "support/waiting_for_kez.hpp"

namespace support {

harness::WaitingNote note_waiting_for_kez(harness::CaseContext* context,
                                          const process::Child& child, const std::string& name) {
    // Captures the child by reference, so it must outlive the note.
    return harness::WaitingNote(context, [&child, name] {
        if (child.has_exited()) {
            return "kez " + name + " has exited, but something it left still holds its output open";
        }
        return "kez " + name + " is still running";
    });
}

}  // namespace support
