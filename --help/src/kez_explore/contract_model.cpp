/*
 * Moves the in-memory model of one agent forward by the texts that hook-checks returned.
 */
#include "contract_model.hpp"

#include <algorithm>

namespace kez_explore {

void hand_over(AgentModel& agent, const std::vector<std::string>& handed_over) {
    const auto handed = [&](const std::string& text) {
        return std::find(handed_over.begin(), handed_over.end(), text) != handed_over.end();
    };
    std::erase_if(agent.waiting, [&](const WaitingText& w) { return handed(w.text); });
    // The flag is only ever raised, so a file handed over earlier stays marked when a later call
    // does not name its text.
    for (InboxFile& file : agent.inbox) file.handed_over = file.handed_over || handed(file.text);
}

const InboxFile* inbox_file_waiting(const AgentModel& agent, const std::string& text) {
    for (const InboxFile& file : agent.inbox) {
        if (file.text == text && !file.handed_over) return &file;
    }
    return nullptr;
}

// With a and b joining and only a handed over, b goes to the end of the waiting list with the
// shared rank.
void hand_over_overlapping(AgentModel& agent, const std::vector<std::string>& handed_over,
                           const std::vector<std::string>& joining, int joining_rank) {
    hand_over(agent, handed_over);
    for (const std::string& text : joining) {
        if (std::find(handed_over.begin(), handed_over.end(), text) == handed_over.end()) {
            agent.waiting.push_back({text, WayIn::delivered, joining_rank});
        }
    }
}

}  // namespace kez_explore
