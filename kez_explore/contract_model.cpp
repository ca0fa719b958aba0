#include "contract_model.hpp"

#include <algorithm>

namespace kez_explore {

void hand_over(AgentModel& agent, const std::vector<std::string>& handed_over) {
    std::erase_if(agent.waiting, [&](const WaitingText& w) {
        return std::find(handed_over.begin(), handed_over.end(), w.text) != handed_over.end();
    });
}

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
