// The private home a case runs kez against, and the agent's directory (its perch) in it.
#pragma once

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/case_record.hpp"

namespace support {

// A fresh, uniquely named directory under the temporary directory (TMPDIR, or /tmp when it is
// unset or empty), owned by one case and removed with everything below it when released. A removal
// that fails is retried once after giving the owner back full access to every directory; a sandbox
// that still cannot be removed is named in one line on standard error. Either way the outcome of
// the case does not change.
class SandboxHome {
  public:
    static SandboxHome create();

    SandboxHome(SandboxHome&& other) noexcept : path_(std::move(other.path_)) {
        other.path_.clear();
    }
    SandboxHome& operator=(SandboxHome&& other) noexcept;
    SandboxHome(const SandboxHome&) = delete;
    SandboxHome& operator=(const SandboxHome&) = delete;
    // A home released while an exception unwinds its case is listed for the case's report first.
    // A home the case's recording keeps (see CaseRecording) stays on disk and is named instead.
    ~SandboxHome() {
        if (path_.empty()) return;
        const bool failing = std::uncaught_exceptions() > uncaught_at_creation_;
        const bool keep = keep_sandbox_on_release(failing);
        if (failing) record_sandbox_before_removal(path_, keep);
        if (keep) {
            record_kept_sandbox(path_);
            path_.clear();
        }
        remove();
    }

    const std::filesystem::path& path() const { return path_; }

  private:
    explicit SandboxHome(std::filesystem::path path) : path_(std::move(path)) {}
    void remove() noexcept;

    std::filesystem::path path_;
    int uncaught_at_creation_ = std::uncaught_exceptions();
};

// The assistant's configuration for a kez at `cli_path`: backslashes become forward slashes,
// nothing else is changed or escaped.
std::string settings_json_for(std::string_view cli_path);
inline constexpr std::string_view live_agent_ids_json = R"({"ids":[],"last_used":""})";

// A home with .claude/settings.json and .claude/LIVE_AGENT_IDS.json, for the configured kez.
SandboxHome setup_home();

// Builds home/.zmt/kezery/<agent>, with an empty inbox, info.json and ready; returns its path.
// Calling it again for the same agent rewrites info.json and ready.
std::filesystem::path create_agent(const SandboxHome& home, std::string_view agent,
                                   std::string_view session_id);

// home/.zmt/kezery, where the perches and the session cache live.
std::filesystem::path data_root(const SandboxHome& home);

}  // namespace support
