/*
 * Decides whether a kez runs confined to its sandbox home. One process-wide flag, which nothing
 * here clears, makes later calls of kez_confinement return no confinement, and confinement_warning
 * puts that choice before what the system supports.
 */
#include "support/kez_confinement.hpp"

#include <atomic>

#include "support/sandbox.hpp"

namespace support {
namespace {

std::atomic<bool> unconfined_by_choice{false};

}  // namespace

void run_kez_unconfined() { unconfined_by_choice = true; }

bool kez_runs_unconfined_by_choice() { return unconfined_by_choice; }

std::optional<process::Confinement> kez_confinement(const SandboxHome& home) {
    if (unconfined_by_choice) return std::nullopt;
    return process::Confinement{{home.path().string()}};
}

std::string confinement_warning() {
    if (unconfined_by_choice) return "kez runs unconfined (--no-confine)";
    const process::ConfinementSupport& support = process::confinement();
    // Tested before signals: without file confinement the run is reported as wholly unconfined.
    if (!support.files) return "kez runs unconfined: " + support.missing;
    if (!support.signals)
        return "kez runs confined to its sandbox's files only: " + support.missing;
    return {};
}

}  // namespace support
