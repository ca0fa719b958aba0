#include "support/sandbox.hpp"

#include <algorithm>
#include <iostream>

#include "process/this_process.hpp"
#include "sandbox_platform.hpp"
#include "support/cli_path.hpp"
#include "support/files.hpp"
#include "support/json_text.hpp"
#include "support/kez_names.hpp"
#include "support/step_error.hpp"
#include "support/suite_entry.hpp"

namespace support {

namespace {

// Gives the owner full access to every directory below `dir` (and `dir` itself), which a kez that
// took it away would otherwise keep from being removed. Errors are left to the removal to report.
void restore_owner_permissions(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) restore_owner_permissions(it->path());
    }
}

}  // namespace

SandboxHome SandboxHome::create() { return SandboxHome(create_unique_sandbox_directory()); }

SandboxHome& SandboxHome::operator=(SandboxHome&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

void SandboxHome::remove() noexcept {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    if (ec) {
        restore_owner_permissions(path_);
        ec.clear();
        std::filesystem::remove_all(path_, ec);
    }
    // The case's outcome stands either way; a sandbox left behind is only worth a line.
    if (ec) {
        try {
            std::cerr << program_name() + ": could not remove the sandbox " + path_.string() +
                             ": " + ec.message() + "\n";
        } catch (...) {
        }
    }
    path_.clear();
}

std::string settings_json_for(std::string_view cli_path) {
    std::string p(cli_path);
    std::replace(p.begin(), p.end(), '\\', '/');
    return R"({"env":{"KEZ":")" + p + R"(","LIVE":")" + p + R"( live"},"hooks":{}})";
}

SandboxHome setup_home() {
    SandboxHome home = SandboxHome::create();
    const std::filesystem::path claude = home.path() / ".claude";
    create_directory_chain(claude);
    write_file(claude / "settings.json", settings_json_for(configured_cli_path()));
    write_file(claude / "LIVE_AGENT_IDS.json", live_agent_ids_json);
    return home;
}

std::filesystem::path data_root(const SandboxHome& home) {
    return home.path() / kez::zmt_dir / kez::data_dir;
}

std::filesystem::path create_agent(const SandboxHome& home, std::string_view agent,
                                   std::string_view session_id) {
    const std::filesystem::path perch = data_root(home) / agent;
    create_directory_chain(perch / kez::inbox_dir);
    nlohmann::ordered_json info;
    info["kez_id"] = agent;
    info["started"] = "12:00:00 PDT";
    info["mode"] = "listen";
    info["pid"] = process::current_process_id();
    info["session_id"] = session_id;
    info["state"] = "listener";
    write_file(perch / kez::info_file, compact_json(info));
    write_file(perch / kez::ready_file, "");
    return perch;
}

}  // namespace support
