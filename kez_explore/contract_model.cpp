#include "contract_model.hpp"

#include <algorithm>

namespace kez_explore {

void hand_over(AgentModel& agent, const std::vector<std::string>& handed_over) {
    std::erase_if(agent.waiting, [&](const WaitingText& w) {
        return std::find(handed_over.begin(), handed_over.end(), w.text) != handed_over.end();
    });
}

}  // namespace kez_explore
