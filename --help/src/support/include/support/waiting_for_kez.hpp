// Lets the notice of a slow case say what its kez run is doing.
#pragma once

#include <string>

#include "harness/waiting_note.hpp"
#include "process/process.hpp"

namespace support {

// While the result lives, the slow-case notice of the case `context` belongs to says whether the
// kez run `name` (e.g. "hook-check") is still running or has exited while something it left still
// holds its output open. Without a context it does nothing.
harness::WaitingNote note_waiting_for_kez(harness::CaseContext* context,
                                          const process::Child& child, const std::string& name);

}  // namespace support
