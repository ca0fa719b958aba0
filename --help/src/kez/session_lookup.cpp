/*
 * Turns a hook's input into a session id, and a session id into an agent's name. The lookup tries
 * the cache first, confirms a hit against the agent's own info file, and otherwise walks the
 * directories under the root, writing the answer back to the cache. JSON that is unreadable or
 * malformed counts as absent, not as an error.
 */
#include "session_lookup.hpp"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "layout.hpp"

namespace kez {
namespace {

using Json = nlohmann::ordered_json;

std::optional<Json> read_json(const std::filesystem::path& path) {
    const std::optional<std::string> text = read_file(path);
    if (!text) return std::nullopt;
    Json value = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

bool perch_belongs_to(const std::filesystem::path& root, const std::string& agent,
                      const std::string& session_id) {
    // The name can come from the cache file's content, so it is checked before it becomes part of
    // a path.
    if (!is_valid_name(agent)) return false;
    const std::optional<Json> info = read_json(root / agent / info_file);
    if (!info || !info->is_object()) return false;
    const auto found = info->find("session_id");
    return found != info->end() && found->is_string() && found->get<std::string>() == session_id;
}

std::optional<std::string> cached_agent(const std::optional<Json>& cache,
                                        const std::string& session_id) {
    if (!cache || !cache->is_object()) return std::nullopt;
    const auto found = cache->find(session_id);
    if (found == cache->end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<std::string> scan_perches(const std::filesystem::path& root,
                                        const std::string& session_id) {
    std::error_code ec;
    // A root that cannot be opened sets ec and ends the scan with no answer. An error from
    // is_directory is overwritten by increment before the loop tests ec, so one entry that cannot
    // be examined does not end the scan.
    for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it->is_directory(ec) && perch_belongs_to(root, name, session_id)) return name;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> session_id_for_hook(const std::string& hook_document) {
    const Json document = Json::parse(hook_document, nullptr, /*allow_exceptions=*/false);
    if (document.is_object()) {
        const auto found = document.find("session_id");
        // An empty or non-string id counts as missing and falls through to the environment.
        if (found != document.end() && found->is_string() && !found->get<std::string>().empty()) {
            return found->get<std::string>();
        }
    }
    const char* from_env = std::getenv("KEZ_SESSION_ID");
    if (from_env != nullptr && *from_env != '\0') return std::string(from_env);
    return std::nullopt;
}

std::optional<std::string> find_agent(const std::filesystem::path& root,
                                      const std::string& session_id) {
    const std::filesystem::path cache_path = root / session_cache_file;
    std::optional<Json> cache = read_json(cache_path);
    if (const auto hit = cached_agent(cache, session_id);
        hit && perch_belongs_to(root, *hit, session_id)) {
        return hit;
    }

    std::optional<std::string> agent = scan_perches(root, session_id);
    if (!agent) return std::nullopt;
    // A missing or malformed cache starts again as an empty object; a usable one keeps its entries
    // for other sessions.
    if (!cache || !cache->is_object()) cache = Json::object();
    (*cache)[session_id] = *agent;
    // A cache that cannot be written only costs the next lookup a scan.
    write_file_atomically(cache_path, cache->dump(-1, ' ', false, Json::error_handler_t::replace));
    return agent;
}

}  // namespace kez
