// The names the suite hands to kez or looks for from it: subcommands, environment, layout, markers
// and the hook input documents. What the suite writes for kez to read lives beside the code that
// writes it: the assistant's configuration in sandbox.hpp, the spool's table and seeded message in
// spool.hpp, the inbox message in inbox.hpp.
#pragma once

#include <string>
#include <string_view>

namespace support::kez {

// Subcommands.
inline constexpr std::string_view hook_check = "hook-check";
inline constexpr std::string_view hook_idle = "hook-idle";
inline constexpr std::string_view deliver = "deliver";

// Environment handed to every invocation; the session id only to the hooks.
inline constexpr std::string_view env_home = "HOME";
inline constexpr std::string_view env_user_profile = "USERPROFILE";
inline constexpr std::string_view env_zmt_home = "ZMT_HOME";
inline constexpr std::string_view env_session_id = "KEZ_SESSION_ID";
// The temporary directory's variables, each naming home/tmp.
inline constexpr std::string_view env_temporary[] = {"TMPDIR", "TMP", "TEMP"};

// Layout below the home: home/.zmt/kezery/<agent> is the agent's perch.
inline constexpr std::string_view zmt_dir = ".zmt";
inline constexpr std::string_view tmp_dir = "tmp";
inline constexpr std::string_view data_dir = "kezery";
inline constexpr std::string_view inbox_dir = "inbox";
inline constexpr std::string_view info_file = "info.json";
inline constexpr std::string_view ready_file = "ready";
inline constexpr std::string_view spool_file = "spool.db";

// Markers kez creates and removes in the perch, and the session cache beside the perches.
inline constexpr std::string_view idle_ready = ".idle-ready";
inline constexpr std::string_view has_messages = ".has-messages";
inline constexpr std::string_view session_cache = ".session-cache";

// Standard-input documents of the two hooks, compact JSON.
std::string hook_check_input(std::string_view session_id);
std::string hook_idle_input(std::string_view session_id);

}  // namespace support::kez
