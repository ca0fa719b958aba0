/*
 * Builds compact JSON inputs carrying a session id; going through the JSON library escapes quotes
 * and control characters in the id, and members keep insertion order.
 */
#include "support/kez_names.hpp"

#include "support/json_text.hpp"

namespace support::kez {

std::string hook_check_input(std::string_view session_id) {
    nlohmann::ordered_json document;
    document["session_id"] = session_id;
    return compact_json(document);
}

std::string hook_idle_input(std::string_view session_id) {
    nlohmann::ordered_json document;
    document["session_id"] = session_id;
    document["hook_event_name"] = "Stop";
    return compact_json(document);
}

}  // namespace support::kez
