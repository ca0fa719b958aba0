/*
 * Gives a case a home directory of its own, fills it with settings and agent files, and in the end
 * removes or keeps it. setup_home makes the directory and writes the files under .claude;
 * create_agent can then add agents below data_root. SandboxHome holds the directory in directory_,
 * which remove() and keep() both empty, so whichever runs first decides its fate.
 */
#include "support/sandbox.hpp"

#include <algorithm>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include "harness/report_text.hpp"
#include "process/this_process.hpp"
#include "support/cli_path.hpp"
#include "support/files.hpp"
#include "support/json_text.hpp"
#include "support/kez_names.hpp"
#include "support/step_error.hpp"
#include "support/suite_entry.hpp"

namespace support {

void remove_sandboxes_of_ended_runs() {
    const std::size_t removed = SandboxDirectory::remove_those_of_ended_runs();
    if (removed == 0) return;
    // The notice is optional: an exception escaping here would leave the once_flag in
    // fresh_directory unset and make creating the sandbox fail.
    try {
        std::cerr << "hook_chain: removed " + std::to_string(removed) +
                         (removed == 1 ? " sandbox" : " sandboxes") +
                         " left by runs that have ended\n";
    } catch (...) {
    }
}

namespace {

SandboxDirectory fresh_directory() {
    static std::once_flag cleaned_up;
    // Once per process, before its first sandbox exists; other threads wait here until the cleanup
    // is done.
    std::call_once(cleaned_up, remove_sandboxes_of_ended_runs);
    return SandboxDirectory::create();
}

}  // namespace

SandboxHome SandboxHome::create(harness::CaseContext& context) {
    return SandboxHome(fresh_directory(), &context);
}

SandboxHome SandboxHome::create() { return SandboxHome(fresh_directory(), nullptr); }

SandboxHome& SandboxHome::operator=(SandboxHome&& other) noexcept {
    if (this != &other) {
        // The old home's processes are ended before its directory is removed, so that they do not
        // write into it meanwhile.
        if (directory_) processes_->end();
        remove();
        directory_ = std::move(other.directory_);
        context_ = other.context_;
        processes_ = std::move(other.processes_);
    }
    return *this;
}

void SandboxHome::remove() noexcept {
    if (!directory_) return;
    const SandboxLeftovers left = directory_->remove_all();
    // The case's outcome stands either way; what was left is only worth a line.
    if (!left.empty()) {
        try {
            std::string line =
                program_name() + ": removing the sandbox " + directory_->path().string() + ": ";
            // Two lines "a" and "b" with left_out 3 end the message as "a; b; and 3 more left".
            for (std::size_t i = 0; i < left.lines.size(); ++i) {
                line += (i == 0 ? "" : "; ") + left.lines[i];
            }
            if (left.left_out > 0) line += "; and " + std::to_string(left.left_out) + " more left";
            // One line, whatever names the kez chose for what it left.
            std::cerr << harness::terminal_name(line) + "\n";
        } catch (...) {
        }
    }
    // Emptied even when something was left, so a second remove() or a later keep() does nothing.
    directory_.reset();
}

void SandboxHome::keep() noexcept {
    if (!directory_) return;
    try {
        // Named where the sandbox is: a kez may have moved it and left something else at its path.
        const std::optional<SandboxDirectory::Swap> swap = directory_->swapped();
        // A home made without a case has no report to name it in, but is kept all the same.
        if (context_) {
            CaseRecord::of(*context_).record_kept_sandbox(swap && !swap->held_at.empty()
                                                              ? std::filesystem::path(swap->held_at)
                                                              : directory_->path());
        }
    } catch (...) {
        // Out of memory: the sandbox stays, unnamed.
    }
    // Outside the try, so it happens even when recording failed. On POSIX this also takes off the
    // run mark, without which a later run's cleanup passes the directory by.
    directory_->keep();
    directory_.reset();
}

std::string settings_json_for(std::string_view cli_path) {
    std::string p(cli_path);
    // A backslash would begin an escape in the JSON string: C:\bin\kez is written as C:/bin/kez,
    // and LIVE as "C:/bin/kez live".
    std::replace(p.begin(), p.end(), '\\', '/');
    return R"({"env":{"KEZ":")" + p + R"(","LIVE":")" + p + R"( live"},"hooks":{}})";
}

namespace {

SandboxHome set_up(SandboxHome home) {
    create_directory_chain(home.root() / kez::tmp_dir);
    const SandboxPath claude = home.root() / ".claude";
    create_directory_chain(claude);
    write_file(claude / "settings.json", settings_json_for(configured_cli_path()));
    write_file(claude / "LIVE_AGENT_IDS.json", live_agent_ids_json);
    return home;
}

}  // namespace

SandboxHome setup_home(harness::CaseContext& context) {
    return set_up(SandboxHome::create(context));
}

SandboxHome setup_home() { return set_up(SandboxHome::create()); }

SandboxPath data_root(const SandboxHome& home) {
    return home.root() / kez::zmt_dir / kez::data_dir;
}

SandboxPath create_agent(const SandboxHome& home, std::string_view agent,
                         std::string_view session_id, ReadyFile ready) {
    const SandboxPath perch = data_root(home) / agent;
    create_directory_chain(perch / kez::inbox_dir);
    nlohmann::ordered_json info;
    info["kez_id"] = agent;
    info["started"] = "12:00:00 PDT";
    info["mode"] = "listen";
    // The suite's own process id, so the agent's recorded process is alive as long as the suite
    // runs.
    info["pid"] = process::current_process_id();
    info["session_id"] = session_id;
    info["state"] = "listener";
    write_file(perch / kez::info_file, compact_json(info));
    // Written last: whoever sees the ready file finds the inbox and the info file already in
    // place.
    if (ready == ReadyFile::written) write_file(perch / kez::ready_file, "");
    return perch;
}

}  // namespace support
