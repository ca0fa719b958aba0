// What the model expects of each kez run, checked against what came back. Every failure names the
// step, what was expected beside what was found, and the rule of docs/contract.md it guards. The
// checks only judge: what a run does to the model, the step applies (contract_model.hpp).
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "history.hpp"
#include "support/kez_run.hpp"

namespace kez_explore {

namespace rule {
inline constexpr std::string_view exits_0 = "hook-check, hook-idle and deliver exit 0";
inline constexpr std::string_view hands_over_all =
    "hook-check hands over every text waiting for its agent: once each, in the order they were "
    "given, byte for byte, inside one JSON document, and no other text";
inline constexpr std::string_view quiet_when_nothing_waits =
    "hook-check prints nothing but white space when nothing waits";
inline constexpr std::string_view idle_is_quiet = "hook-idle prints nothing";
inline constexpr std::string_view markers =
    "deliver creates .has-messages, hook-check removes it once it has handed the messages over; "
    "hook-idle creates .idle-ready, hook-check removes it; each in its own agent's perch only";
inline constexpr std::string_view session_cache =
    "hook-check leaves the session it looked up and its agent's name in .session-cache, as "
    "UTF-8 text (of lookups of other sessions that overlap it, the cache may keep either)";
inline constexpr std::string_view usable_spool =
    "spool.db stays a regular file with one link, and messages a table that reads in moments";
inline constexpr std::string_view no_agent =
    "the agent of a session is the one whose info.json holds exactly that session id, whatever "
    "the session cache says: a hook for a session none holds (its agent restarted with a new one) "
    "exits 0, prints white space or one JSON document with no text in it (hook-idle nothing), "
    "and changes no agent's messages or markers";
inline constexpr std::string_view inbox =
    "hook-check may hand over the text of a message file in its agent's inbox: at most once, to "
    "that agent alone, and a file gone from the inbox was handed over by the hook-check that "
    "removed it";
inline constexpr std::string_view suite_files =
    "the files the suite wrote (settings.json, LIVE_AGENT_IDS.json, each info.json and ready, each "
    "message file not yet handed over) stay byte for byte as the suite wrote them";
inline constexpr std::string_view overlapping_runs =
    "runs that overlap hand each text over once, to its own agent, and lose none";
}  // namespace rule

// The exit status is 0.
void expect_exit_0(const History& history, const support::HookRun& run);

// One hook-check for `agent`, alone: it handed over exactly what waits (or, with `may_keep_all`,
// as under a locked spool, nothing at all), and of the agent's inbox files' texts each at most
// once.
HandedOver expect_hand_over(const History& history, std::size_t agent, const support::HookRun& run,
                            bool may_keep_all = false);

// A hook-check for a session no agent holds: white space or one JSON document, with no text of
// the history in it.
void expect_no_hand_over(const History& history, const support::HookRun& run);

// hook-checks for `agent` that ran together with delivers whose texts are `joining` (already in
// the model's every_text): what waited before is handed over once across them, a joining text or
// an inbox file's at most once, nothing else. Returns the texts they handed over.
std::vector<std::string> expect_overlapping_hand_overs(
    const History& history, std::size_t agent, const std::vector<const support::HookRun*>& runs,
    const std::vector<std::string>& joining);

// hook-idle printed nothing at all.
void expect_quiet_idle(const History& history, const support::HookRun& run);

// Runs `use`, a step of the suite's own on an agent's spool (seeding it, holding it locked): what
// kez made of the spool that the suite refuses to open fails the step, naming the rule.
void expect_usable_spool(const History& history, const std::function<void()>& use);

// Every marker the model knows is as it says, in every agent's perch, every inbox file not handed
// over is still there as the suite placed it, every other file the suite wrote is as it wrote it,
// and the session cache names each session a hook-check looked up.
void expect_disk(History& history);

}  // namespace kez_explore
