// A message file waiting in the agent's inbox directory.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/sandbox_path.hpp"

namespace support {

// "__REPLY_TO__:<sender>", a line feed, the text; no line feed at the end.
inline constexpr std::string_view inbox_message_content =
    "__REPLY_TO__:late-sender\nLate message for idle drain";

// "<nanoseconds since the epoch>-99999.msg"; a clock before the epoch is an error.
std::string inbox_message_name(std::chrono::system_clock::time_point now);

// Writes the message into perch/inbox under a name from the current time; returns its path.
SandboxPath write_inbox_message(const SandboxPath& perch);

// The bytes of a message file from `sender` with `text`.
std::string inbox_message_bytes(std::string_view sender, std::string_view text);

// A message from `sender` placed whole in perch/inbox under `name` (see place_file), as a
// sender writes one while kez may be reading the inbox; returns its path.
SandboxPath place_inbox_message(const SandboxPath& perch, std::string_view name,
                                std::string_view sender, std::string_view text);

}  // namespace support
