// Lets the notice of a slow case say what its kez run is doing.
#pragma once

#include <string>

#include "harness/waiting_note.hpp"
#include "process/process.hpp"

namespace support {

// While the result lives, a slow-case notice says whether the kez run `name` (e.g. "hook-check")
// is still running or has exited while something it left still holds its output open.
harness::WaitingNote note_waiting_for_kez(const process::Child& child, const std::string& name);

}  // namespace support
