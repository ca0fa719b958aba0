// A message file waiting in the inbox is there for a later delivery by polling: hook-idle marks
// the agent idle and leaves the file exactly as it was, under its name, with its bytes.
// hook_chain counts the inbox's message entries after hook-idle, which an emptied file, a renamed
// one or a directory in its place all satisfy.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "cases.hpp"
#include "harness/check.hpp"
#include "support/inbox.hpp"
#include "support/kez_commands.hpp"
#include "support/sandbox.hpp"

namespace kez_contract {
namespace {

using harness::check;
namespace fs = std::filesystem;

// What is at the path now, in the words of a failure message; empty for a regular file.
std::string not_a_file(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (status.type() == fs::file_type::not_found) return "nothing";
    if (ec) return "an entry that cannot be examined (" + ec.message() + ")";
    if (status.type() == fs::file_type::directory) return "a directory";
    if (status.type() != fs::file_type::regular) return "an entry that is no regular file";
    return "";
}

}  // namespace

void hook_idle_keeps_the_waiting_inbox_file() {
    const support::SandboxHome home = support::setup_home();
    const auto perch = support::create_agent(home, "keep-agent", "test-session-keep-015");
    const fs::path message = support::write_inbox_message(perch);

    support::run_hook_idle(home, "test-session-keep-015");

    const std::string found = not_a_file(message);
    check(found.empty(),
          "hook-idle should leave the waiting inbox message file where it was, found " + found +
              " under its name " + message.filename().string());
    std::ifstream in(message, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    check(bytes == support::inbox_message_content,
          "hook-idle should leave the waiting inbox message file's bytes unchanged, got: " + bytes);
}

}  // namespace kez_contract
