// The steps a history is made of, as RapidCheck's state-machine commands: each runs real kez
// children in the history's sandbox (or seeds the spool, or holds it locked meanwhile) and checks
// what came back against the contract model. The steps need nothing of the state before them, so
// RapidCheck may drop any of them while it shrinks a failing history.
#pragma once

#include <rapidcheck.h>
#include <rapidcheck/state.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history.hpp"
#include "support/kez_commands.hpp"
#include "text_generators.hpp"

namespace kez_explore {

using Step = rc::state::Command<Cast, History>;
using StepPtr = std::shared_ptr<const Step>;

// The same step with every text it gives kez short and plain ("msg3."); nullptr when its texts are
// plain already, or it gives none. Shrinking tries it once the steps are as few as they go.
StepPtr with_plain_texts(const StepPtr& step);

// Any step for the agents of `cast`, the common ones more often than the slow ones.
rc::Gen<StepPtr> step_gen(const Cast& cast);

// The steps again, with every choice given (the opening, opening.hpp).

// inbox_file: the suite places a message file in the agent's inbox (no kez run of its own).
enum class Kind { deliver, hook_check, hook_idle, inbox_file };

// The session a hook runs with: its agent's own; the new one of its agent, which restarts just
// before; or one no agent holds, which its agent held before it restarted if it did. Only a step
// of one command runs a hook with another than its agent's own.
// before_appearing: the session a late agent of the cast will have, before it appears.
enum class HookSession { own, after_restart, past, before_appearing };

// One kez command of a step, for an agent of the cast; sender and shape only for a deliver or an
// inbox file, end only for a deliver.
struct Action {
    Kind kind = Kind::hook_check;
    std::size_t agent = 0;
    std::string sender;
    TextShape shape;
    support::InputEnd end = support::InputEnd::line_feed;
    HookSession session = HookSession::own;
};

StepPtr single_step(Action a);
// Delivers to `agent` one after the other.
StepPtr deliver_burst_step(std::size_t agent, std::string sender, std::vector<TextShape> shapes);
// The suite writes the rows into the agent's spool itself.
StepPtr seed_step(std::size_t agent, std::string sender, std::vector<TextShape> shapes);
// The suite places message files from `sender` in the agent's inbox.
StepPtr inbox_step(std::size_t agent, std::string sender, std::vector<TextShape> shapes);
// Two or more commands started together; inbox files among them are placed while the others run.
StepPtr together_step(std::vector<Action> actions);
// The next late agent of the cast appears (Cast::late), its `ready` written.
StepPtr agent_appears_step();
// A deliver or a hook-check while the suite holds the agent's spool locked for `hold`, or with none
// until kez has given up waiting.
StepPtr locked_spool_step(Action a, std::optional<std::chrono::milliseconds> hold,
                          SpoolLock lock = SpoolLock::write);
// Entries in the agent's inbox that are no message files: none of their texts may be handed over.
enum class InboxEntry { part_file, other_name, msg_directory, no_header };
StepPtr inbox_entry_step(std::size_t agent, InboxEntry entry);
// The suite leaves a session cache that is not kez's own (empty, garbage, another format).
enum class CacheState { emptied, garbage, other_format };
StepPtr cache_step(CacheState state);
// The next late agent of the cast appears, with or without `ready`.
StepPtr agent_appears_step(support::ReadyFile ready);
// The suite seeds texts of close to 1 MiB each: several MiB wait at once.
StepPtr mebibytes_seed_step(std::size_t agent, std::string sender);

}  // namespace kez_explore
