// Runs kez against a sandbox home: the two hooks, and the plain command `deliver` is built from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "process/process.hpp"
#include "support/sandbox.hpp"

namespace support {

// What one hook run produced. Both texts are the child's bytes decoded as UTF-8, each maximal
// ill-formed subpart replaced by U+FFFD.
struct HookRun {
    std::string stdout_text;
    std::string stderr_text;
    std::int32_t code;  // -1 when the child ended without an exit code (killed by a signal)
};

std::filesystem::path cli_bin();

// The kez command with HOME, USERPROFILE and ZMT_HOME pointing into the sandbox and nothing else
// chosen; the caller adds arguments and input.
process::Command cli_cmd(const SandboxHome& home);

// Starts the command, writes `input` to it, closes its standard input, collects both outputs and
// waits. A failed start or wait throws StepError with the given message; a failed write or read
// throws StepError with the generic message.
HookRun run_cli(const process::Command& command, std::string_view input,
                const std::string& spawn_message, const std::string& wait_message);

// Run the hook once with KEZ_SESSION_ID and the hook's input document for `session_id`. Block
// until both outputs are closed and the child has exited; there is no time limit.
HookRun run_hook_check(const SandboxHome& home, std::string_view session_id);
HookRun run_hook_idle(const SandboxHome& home, std::string_view session_id);

}  // namespace support
