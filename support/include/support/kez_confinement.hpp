// Whether kez runs confined to its sandbox, and the one line a run says about it when it is not.
#pragma once

#include <optional>
#include <string>

#include "process/process.hpp"

namespace support {

class SandboxHome;

// --no-confine: kez runs with every right the suite has, for a kez that must write elsewhere.
void run_kez_unconfined();
bool kez_runs_unconfined_by_choice();

// What a kez run in `home` may write: the home, and nothing else (see docs/untrusted_kez.md);
// nothing when --no-confine was given.
std::optional<process::Confinement> kez_confinement(const SandboxHome& home);

// "kez runs unconfined (--no-confine)", "kez runs unconfined: the kernel offers no Landlock", or
// empty when kez runs confined as far as it can be.
std::string confinement_warning();

}  // namespace support
