// The contract as a model: what docs/contract.md ("What your kez must do") says the sandbox holds
// after each kez command, and nothing more. Where the contract leaves a choice to kez (how texts
// are stored, formatted, escaped), the model does not hold it; where kez's behaviour may go either
// way (runs that overlap, a spool locked by another process), the model learns from what came back
// which way it went and checks that that way is allowed.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kez_explore {

// How a text reached the spool: through `kez deliver`, or put there by the suite itself. Texts keep
// their order within one way in; the contract does not order delivered texts against seeded rows.
enum class WayIn { delivered, seeded };

struct WaitingText {
    std::string text;
    WayIn way_in;
    // Texts of one way in are handed over by increasing rank; delivers started together share one.
    int rank;
};

// A message file the suite placed in the agent's inbox, whose text hook-check may hand over once.
struct InboxFile {
    std::string name;
    std::string text;
    bool handed_over = false;
};

struct AgentModel {
    std::string name;
    std::string session;
    std::vector<WaitingText> waiting;  // in the order they must be handed over
    // Whether the marker exists; empty when the contract allows both (after overlapping runs).
    std::optional<bool> has_messages = false;
    std::optional<bool> idle_ready = false;
    bool looked_up = false;  // a hook-check has looked its session up, so the cache names it
    std::vector<std::string> past_sessions;  // held before the agent restarted, oldest first
    std::vector<InboxFile> inbox;            // every file placed, in the order placed
};

struct ContractModel {
    std::vector<AgentModel> agents;
    std::vector<std::string> every_text;  // each text this history gave, for "nothing else"
    int next_rank = 0;
};

// Each text handed over must be waiting, and so leaves the list; the others stay, in order. An
// inbox file's text handed over may not come again.
void hand_over(AgentModel& agent, const std::vector<std::string>& handed_over);
// The agent's inbox file of that text not yet handed over; nullptr when there is none.
const InboxFile* inbox_file_waiting(const AgentModel& agent, const std::string& text);
// hook-checks that ran together with delivers of `joining` handed `handed_over` over: those texts
// leave the list, and the joining texts none of them handed over wait on, with `joining_rank`.
void hand_over_overlapping(AgentModel& agent, const std::vector<std::string>& handed_over,
                           const std::vector<std::string>& joining, int joining_rank);

}  // namespace kez_explore
