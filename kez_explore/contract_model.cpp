#include "contract_model.hpp"

#include <algorithm>
#include <utility>

namespace kez_explore {
namespace {

bool among(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

}  // namespace

void agent_appears(ContractModel& model, std::string name, std::string session) {
    AgentModel agent;
    agent.name = std::move(name);
    agent.session = std::move(session);
    model.agents.push_back(std::move(agent));
}

void agent_restarts(ContractModel& model, std::size_t agent, std::string session) {
    AgentModel& a = model.agents.at(agent);
    a.past_sessions.push_back(std::exchange(a.session, std::move(session)));
    a.looked_up = false;
}

void text_given(ContractModel& model, std::string text) {
    model.every_text.push_back(std::move(text));
}

void last_text_stored_as(ContractModel& model, std::string text) {
    model.every_text.back() = std::move(text);
}

void seeded(ContractModel& model, std::size_t agent, const std::string& text) {
    AgentModel& a = model.agents.at(agent);
    a.waiting.push_back({text, WayIn::seeded, model.next_rank++});
    a.has_messages = true;
}

void placed_in_inbox(ContractModel& model, std::size_t agent, std::string name, std::string text,
                     std::string content) {
    model.agents.at(agent).inbox.push_back(
        {std::move(name), std::move(text), false, std::move(content)});
}

void cache_replaced(ContractModel& model) {
    for (AgentModel& a : model.agents) a.looked_up = false;
}

void delivered(ContractModel& model, std::size_t agent, const std::string& text) {
    AgentModel& a = model.agents.at(agent);
    a.waiting.push_back({text, WayIn::delivered, model.next_rank++});
    a.has_messages = true;
}

void delivery_given_up(ContractModel& model, std::size_t agent) {
    AgentModel& a = model.agents.at(agent);
    if (a.has_messages == false) a.has_messages = std::nullopt;
}

void checked(ContractModel& model, std::size_t agent, const HandedOver& handed) {
    AgentModel& a = model.agents.at(agent);
    hand_over(a, handed.from_inbox);
    a.waiting.clear();
    a.has_messages = false;
    a.idle_ready = false;
    a.looked_up = true;
}

void checked_under_lock(ContractModel& model, std::size_t agent, const HandedOver& handed) {
    if (handed.waiting) return checked(model, agent, handed);
    AgentModel& a = model.agents.at(agent);
    hand_over(a, handed.from_inbox);
    // Given up: what waits still waits, and so its marker stays. Whether kez got as far as
    // removing .idle-ready, or a stale .has-messages, before it gave up is its own affair.
    if (a.waiting.empty()) a.has_messages = std::nullopt;
    a.idle_ready = std::nullopt;
}

void idled(ContractModel& model, std::size_t agent) { model.agents.at(agent).idle_ready = true; }

void ran_together(ContractModel& model, const RanTogether& ran) {
    const int rank = model.next_rank++;
    for (std::size_t agent = 0; agent < model.agents.size(); ++agent) {
        AgentModel& a = model.agents[agent];
        const auto handed = ran.handed_over.find(agent);
        const bool checked_here = handed != ran.handed_over.end();
        const auto joined = ran.delivered.find(agent);
        const std::vector<std::string> joining =
            joined == ran.delivered.end() ? std::vector<std::string>{} : joined->second;
        if (checked_here) {
            hand_over(a, handed->second);
            // Hooks of other sessions in this group write the cache at the same time; of
            // lookups that overlap, the cache may keep either until a later one writes it.
            a.looked_up = a.looked_up || ran.looked_up.size() == 1;
            a.has_messages = false;
            a.idle_ready = false;
        }
        // A joining text none of the hook-checks handed over waits on.
        for (const std::string& text : joining) {
            if (!checked_here || !among(handed->second, text)) {
                a.waiting.push_back({text, WayIn::delivered, rank});
            }
        }
        // A text stored and not handed over has its marker, whenever the hook-checks beside its
        // deliver ran; one they handed over may have left the marker behind or not.
        // A message file placed meanwhile that no hook-check took may count as waiting too.
        const bool file_left = checked_here && ran.inbox_placed.contains(agent) &&
                               std::any_of(a.inbox.begin(), a.inbox.end(),
                                           [](const InboxFile& f) { return !f.handed_over; });
        if (!joining.empty() || file_left) {
            const bool left_waiting =
                std::any_of(joining.begin(), joining.end(), [&](const std::string& text) {
                    return !checked_here || !among(handed->second, text);
                });
            a.has_messages = left_waiting ? std::optional(true) : std::nullopt;
        }
        if (ran.idled.contains(agent)) {
            a.idle_ready = checked_here ? std::nullopt : std::optional(true);
        }
    }
}

void hand_over(AgentModel& agent, const std::vector<std::string>& handed_over) {
    std::erase_if(agent.waiting, [&](const WaitingText& w) { return among(handed_over, w.text); });
    for (InboxFile& file : agent.inbox) {
        file.handed_over = file.handed_over || among(handed_over, file.text);
    }
}

const InboxFile* inbox_file_waiting(const AgentModel& agent, const std::string& text) {
    for (const InboxFile& file : agent.inbox) {
        if (file.text == text && !file.handed_over) return &file;
    }
    return nullptr;
}

}  // namespace kez_explore
