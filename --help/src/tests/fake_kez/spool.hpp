// What the bundled kez keeps in the sandbox, as the faults read and change it: the agent's perch,
// its spool database and inbox, and every agent's info.json.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fault.hpp"

namespace fake_kez {

// $ZMT_HOME/kezery.
std::filesystem::path data_root();

// Each sandbox holds one agent, so its perch is the only directory below the data root.
std::filesystem::path the_perch();

void touch(const std::filesystem::path& path);

// The session_id of a hook's input; empty when it has none.
std::string session_of(const Invocation& call);

// Runs SQL on the perch's spool and returns the first column of every row it yields; nothing when
// the spool is missing or unreadable.
std::vector<std::string> spool_sql(const std::string& sql);

struct SpoolMessage {
    std::string from, body;
};

// Sender and body of every row the query (selecting from_id, body) yields.
std::vector<SpoolMessage> spool_messages(const std::string& sql);

// The perch's inbox entries that end in ".msg".
std::vector<std::filesystem::path> inbox_messages();

// A non-empty file that does not start with SQLite's header is no database.
bool is_broken_database(const std::filesystem::path& path);

// Every perch's info.json, parsed; a file that is not JSON is discarded.
std::vector<nlohmann::ordered_json> agent_infos();

}  // namespace fake_kez
