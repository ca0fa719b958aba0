// The kez commands the suite runs against a sandbox home: how each is built, and the plain way to
// run each one (see kez_run.hpp for starting several at once).
#pragma once

#include <filesystem>
#include <string_view>

#include "process/process.hpp"
#include "support/kez_run.hpp"
#include "support/sandbox.hpp"

namespace support {

std::filesystem::path cli_bin();

// The kez command with HOME, USERPROFILE and ZMT_HOME pointing into the sandbox, TMPDIR, TMP and
// TEMP at its tmp directory, confined to the sandbox (unless --no-confine) and in the sandbox's
// process scope, so what it leaves running ends with the sandbox; the caller adds arguments and
// input.
process::Command cli_cmd(const SandboxHome& home);

// The calls below are made for the home's case (see KezCall::context).

// `kez HOOK` with KEZ_SESSION_ID set and the document the assistant writes to the hook's standard
// input for `session_id`; a step that fails says "failed to spawn HOOK" or "failed to wait on
// HOOK".
KezCall hook_call(const SandboxHome& home, std::string_view hook, std::string_view session_id);

// How deliver's input ends: with a line feed, as a pipe from a shell gives a line, or as the text
// does, as a sender piping a text without one gives it.
enum class InputEnd { line_feed, as_is };

// `kez deliver AGENT SENDER` with no KEZ_SESSION_ID of ours, fed `text` and (unless told otherwise)
// a line feed; a step that fails says "deliver failed".
KezCall deliver_call(const SandboxHome& home, std::string_view agent, std::string_view sender,
                     std::string_view text, InputEnd end = InputEnd::line_feed);

// Run the hook once with KEZ_SESSION_ID and the hook's input document for `session_id`. Block
// until both outputs are closed and the child has exited; there is no time limit.
HookRun run_hook_check(const SandboxHome& home, std::string_view session_id);
HookRun run_hook_idle(const SandboxHome& home, std::string_view session_id);

// run_kez(deliver_call(...)).
HookRun run_deliver(const SandboxHome& home, std::string_view agent, std::string_view sender,
                    std::string_view text);

}  // namespace support
