// deliver names its agent on the command line, and a kez keeps an agent's messages in a directory
// of that name below the data root. A name that is a path (".", "..", one holding a separator)
// would reach some other directory, so deliver must refuse it and leave the home as it was.
#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "cases.hpp"
#include "harness/check.hpp"
#include "support/kez_commands.hpp"
#include "support/sandbox.hpp"

namespace kez_contract {
namespace {

using harness::check;

constexpr std::string_view agent = "named-agent";

// Names that lead to directories that exist, so that a kez that takes the name for a path finds
// somewhere to write: the data root, the home's .zmt, the agent's inbox and the agent's perch
// itself by a way round.
std::vector<std::string> names_that_are_paths() {
    std::vector<std::string> names = {".", "..", std::string(agent) + "/inbox",
                                      "../kezery/" + std::string(agent)};
    if (std::filesystem::path::preferred_separator == '\\') {
        names.push_back(std::string(agent) + "\\inbox");
    }
    return names;
}

using Entry = std::pair<std::string, support::SandboxEntry::Kind>;

// Every entry below the home, by path and kind.
std::vector<Entry> entries_of(const support::SandboxHome& home) {
    std::vector<Entry> entries;
    for (const support::SandboxEntry& entry : home.root().root().list(10'000, 0).entries) {
        entries.emplace_back(entry.path, entry.kind);
    }
    return entries;
}

// The paths of the entries that are new, or of a new kind, after a run.
std::string added(const std::vector<Entry>& before, const std::vector<Entry>& after) {
    std::string paths;
    for (const Entry& entry : after) {
        if (std::find(before.begin(), before.end(), entry) != before.end()) continue;
        paths += (paths.empty() ? "" : ", ") + entry.first;
    }
    return paths;
}

}  // namespace

void deliver_refuses_agent_names_that_are_paths(harness::CaseContext& context) {
    const support::SandboxHome home = support::setup_home(context);
    support::create_agent(home, agent, "test-session-named-009");

    for (const std::string& name : names_that_are_paths()) {
        const std::vector<Entry> before = entries_of(home);
        const support::HookRun d = support::run_deliver(home, name, "test-sender", "Misrouted");
        const std::vector<Entry> after = entries_of(home);
        check(d.code != 0, "deliver to the agent name \"" + name +
                               "\" should exit non-zero: no agent can have that name");
        const std::string created = added(before, after);
        check(created.empty(), "deliver to the agent name \"" + name +
                                   "\" should create nothing, created: " + created);
    }
}

}  // namespace kez_contract
