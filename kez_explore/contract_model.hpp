// The contract as a model: what docs/contract.md ("What your kez must do") says the sandbox holds
// after each kez command, and nothing more. Where the contract leaves a choice to kez (how texts
// are stored, formatted, escaped), the model does not hold it; where kez's behaviour may go either
// way (runs that overlap, a spool locked by another process), the model learns from what came back
// which way it went and checks that that way is allowed.
//
// The model is changed here alone: the steps prepare, run kez and hand over what came back (the
// functions below); judging what came back is expectations.hpp's, before the model changes.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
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
    std::string content;  // the file's bytes as the suite placed them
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

// What one hook-check handed over, as the checks read it.
struct HandedOver {
    bool waiting = false;                 // everything that waited, which was something
    std::vector<std::string> from_inbox;  // texts of the agent's inbox files
};

// What the suite does beside kez.

// An agent's perch and info.json are written.
void agent_appears(ContractModel& model, std::string name, std::string session);
// The agent's info.json is rewritten with `session`: the cache's lookup of the old one no longer
// counts.
void agent_restarts(ContractModel& model, std::size_t agent, std::string session);
// A text this history gives kez or places; every text's mark is its number among them.
void text_given(ContractModel& model, std::string text);
// The last text given is stored as `text`: deliver keeps no final line feed of a text given with
// none after it.
void last_text_stored_as(ContractModel& model, std::string text);
// The suite wrote a row into the agent's spool, and its .has-messages.
void seeded(ContractModel& model, std::size_t agent, const std::string& text);
// The suite placed a message file in the agent's inbox.
void placed_in_inbox(ContractModel& model, std::size_t agent, std::string name, std::string text,
                     std::string content);

// The suite replaced the session cache with one that is not kez's own: it names no agent now.
void cache_replaced(ContractModel& model);

// What kez's runs did, once judged.

// A deliver that exited 0 stored its text.
void delivered(ContractModel& model, std::size_t agent, const std::string& text);
// A deliver under a lock that exited non-zero stored nothing; whether it got as far as the marker
// is its own affair while nothing waits.
void delivery_given_up(ContractModel& model, std::size_t agent);
// A hook-check for the agent's session, alone: it handed over everything that waited (or found
// nothing waiting), and the inbox texts of `handed`.
void checked(ContractModel& model, std::size_t agent, const HandedOver& handed);
// A hook-check under a lock: it handed everything over, or gave up and handed over none of what
// waited.
void checked_under_lock(ContractModel& model, std::size_t agent, const HandedOver& handed);
// A hook-idle for the agent's session.
void idled(ContractModel& model, std::size_t agent);

// What commands started together did, by agent.
struct RanTogether {
    std::map<std::size_t, std::vector<std::string>> delivered;    // the texts of delivers
    std::map<std::size_t, std::vector<std::string>> handed_over;  // by its hook-checks together
    std::set<std::size_t> idled;
    std::set<std::size_t> looked_up;     // agents a hook of the group ran for
    std::set<std::size_t> inbox_placed;  // agents the suite placed a message file for meanwhile
};
void ran_together(ContractModel& model, const RanTogether& ran);

// Each text handed over must be waiting, and so leaves the list; the others stay, in order. An
// inbox file's text handed over may not come again.
void hand_over(AgentModel& agent, const std::vector<std::string>& handed_over);
// The agent's inbox file of that text not yet handed over; nullptr when there is none.
const InboxFile* inbox_file_waiting(const AgentModel& agent, const std::string& text);

}  // namespace kez_explore
