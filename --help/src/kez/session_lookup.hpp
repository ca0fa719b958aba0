// Which agent an assistant session belongs to.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kez {

// The session id: the hook document's "session_id", else $KEZ_SESSION_ID.
std::optional<std::string> session_id_for_hook(const std::string& hook_document);

// Looks the session up in the session cache (a hit is verified against the agent's info.json, so
// a stale entry is never trusted), else scans every perch's info.json and records the answer in
// the cache. Returns the agent's name.
std::optional<std::string> find_agent(const std::filesystem::path& root,
                                      const std::string& session_id);

}  // namespace kez
