// The private home a case runs kez against, and the agent's directory (its perch) in it.
#pragma once

#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "process/process.hpp"
#include "support/case_record.hpp"
#include "support/sandbox_directory.hpp"
#include "support/sandbox_path.hpp"

namespace support {

// A fresh, uniquely named directory under the temporary directory (TMPDIR, or /tmp when it is
// unset or empty), owned by one case, held from the moment it is made (see sandbox_directory.hpp)
// and removed with everything below it when released. What cannot be removed (a mount point, which
// is never entered; a file the system refuses to remove) is named in one line on standard error,
// and so is a path that no longer names the sandbox. Either way the outcome of the case does not
// change.
class SandboxHome {
  public:
    // A home whose kez runs and listing go to the record of the case `context` belongs to (see
    // CaseRecord), kept or removed as its --keep-sandbox choice says.
    static SandboxHome create(harness::CaseContext& context);
    // A home outside any case: nothing is recorded, and it is always removed.
    static SandboxHome create();

    SandboxHome(SandboxHome&& other) noexcept = default;
    SandboxHome& operator=(SandboxHome&& other) noexcept;
    SandboxHome(const SandboxHome&) = delete;
    SandboxHome& operator=(const SandboxHome&) = delete;
    // A home released while an exception unwinds its case is listed for the case's report first.
    // A home its case keeps (see CaseRecord::keep_sandbox_on_release) stays on disk and is named
    // instead.
    ~SandboxHome() {
        if (!directory_) return;
        // What kez left running could go on writing while the sandbox is listed or removed.
        processes_->end();
        const bool failing = std::uncaught_exceptions() > uncaught_at_creation_;
        CaseRecord* const record = context_ ? &CaseRecord::of(*context_) : nullptr;
        const bool keep = record && record->keep_sandbox_on_release(failing);
        if (failing && record) record->record_sandbox_before_removal(*directory_, keep);
        if (keep) {
            this->keep();
            return;
        }
        remove();
    }

    // Empty once the home has been moved from.
    const std::filesystem::path& path() const {
        static const std::filesystem::path none;
        return directory_ ? directory_->path() : none;
    }
    // The home itself, for file steps below it (see files.hpp); not after the home has been moved
    // from. Paths made from it stay valid while the home is held, wherever it is moved to.
    SandboxPath root() const { return SandboxPath(*directory_); }
    // The context of the home's case, for the kez runs made in it; null for a home outside a case.
    harness::CaseContext* context() const { return context_; }
    // Where the kez runs made in the home are kept, to end with it; not after the home has been
    // moved from.
    process::ProcessScope& processes() const { return *processes_; }

  private:
    SandboxHome(SandboxDirectory directory, harness::CaseContext* context)
        : directory_(std::make_unique<SandboxDirectory>(std::move(directory))), context_(context) {}
    void remove() noexcept;
    void keep() noexcept;

    std::unique_ptr<SandboxDirectory> directory_;
    harness::CaseContext* context_ = nullptr;
    std::unique_ptr<process::ProcessScope> processes_ = std::make_unique<process::ProcessScope>();
    int uncaught_at_creation_ = std::uncaught_exceptions();
};

// Removes the sandboxes that runs which have ended left under the temporary directory (see
// SandboxDirectory::remove_those_of_ended_runs) and says how many in one line on standard error.
// The first SandboxHome::create() of a run calls it.
void remove_sandboxes_of_ended_runs();

// The assistant's configuration for a kez at `cli_path`: backslashes become forward slashes,
// nothing else is changed or escaped.
std::string settings_json_for(std::string_view cli_path);
inline constexpr std::string_view live_agent_ids_json = R"({"ids":[],"last_used":""})";

// A home of the case `context` belongs to, with .claude/settings.json and
// .claude/LIVE_AGENT_IDS.json, for the configured kez.
SandboxHome setup_home(harness::CaseContext& context);
// The same outside any case (a benchmark's, a test's): nothing is recorded.
SandboxHome setup_home();

// Whether an agent's perch gets the empty `ready` file beside info.json, as the cases' agents do;
// an agent is one without it too.
enum class ReadyFile { written, left_out };

// Builds home/.zmt/kezery/<agent>, with an empty inbox, info.json and ready; returns its path.
// Calling it again for the same agent rewrites info.json and ready.
SandboxPath create_agent(const SandboxHome& home, std::string_view agent,
                         std::string_view session_id, ReadyFile ready = ReadyFile::written);

// home/.zmt/kezery, where the perches and the session cache live.
SandboxPath data_root(const SandboxHome& home);

}  // namespace support
