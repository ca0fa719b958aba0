/*
 * Carries out one history's actions in its sandbox and keeps the record a report needs. begin_step
 * opens a log record, and the functions that run kez add their counts and time to the last record,
 * so a step must have begun before they are called. New agents, restarts and generated texts
 * change the model here; what a kez run does to waiting messages and markers is left to the
 * caller.
 */
#include "history.hpp"

#include <algorithm>
#include <thread>

#include "support/inbox.hpp"
#include "support/spool.hpp"

namespace kez_explore {

// The last `late` agents of the cast are held back for later add_agent calls: with five agents and
// late at 2, the loop stops at three. Adding late on the left, instead of subtracting it on the
// right, avoids unsigned wrap-around when it exceeds the cast.
History::History(harness::CaseContext& context, const Cast& cast, std::vector<StepRecord>& log,
                 std::function<bool()> stop, std::function<void()> before_step,
                 std::function<bool()> abandoned)
    : home_(support::setup_home(context)),
      cast_(cast),
      log_(log),
      stop_(std::move(stop)),
      before_step_(std::move(before_step)),
      abandoned_(std::move(abandoned)) {
    while (model.agents.size() + cast.late < cast.agents.size()) add_agent();
}

bool History::add_agent() {
    const std::size_t i = model.agents.size();
    if (i >= cast_.agents.size()) return false;
    support::create_agent(home_, cast_.agents[i], cast_.sessions[i]);
    AgentModel agent;
    agent.name = cast_.agents[i];
    agent.session = cast_.sessions[i];
    model.agents.push_back(std::move(agent));
    return true;
}

bool History::begin_step(std::string description) {
    // The stop test comes before the record is added, so a step that never ran leaves no trace in
    // the log.
    if (stop_ && stop_()) {
        stopped_early_ = true;
        return false;
    }
    // Runs are numbered from 1 across the history: after four runs, this step's first is 5.
    log_.push_back({std::move(description), runs_ + 1, 0, {}});
    if (before_step_) before_step_();
    return true;
}

std::string History::label() const {
    return "step " + std::to_string(log_.size()) + " (" + log_.back().description + ")";
}

void History::note_runs(std::size_t count) {
    runs_ += count;
    log_.back().runs += count;
}

void History::note_kez_time(std::chrono::steady_clock::time_point started) {
    log_.back().kez_time += std::chrono::steady_clock::now() - started;
}

support::HookRun History::run(support::KezCall call) {
    note_runs(1);
    const auto started = std::chrono::steady_clock::now();
    support::HookRun result = support::run_kez(std::move(call));
    note_kez_time(started);
    return result;
}

std::vector<support::CollectedKez> History::run_together(std::vector<support::KezCall> calls,
                                                         const std::function<void()>& meanwhile) {
    // Counted before the launch, so a launch that throws still shows in the step's runs.
    note_runs(calls.size());
    const auto started = std::chrono::steady_clock::now();
    std::vector<support::CollectedKez> results =
        support::run_together(std::move(calls), std::nullopt, meanwhile);
    note_kez_time(started);
    return results;
}

support::HookRun History::run_with_spool_locked(std::size_t agent, support::KezCall call,
                                                std::optional<std::chrono::milliseconds> hold) {
    const support::SpoolConnection spool(perch(agent), support::SpoolAccess::write);
    // The table is created before the lock is taken, so kez meets a locked spool rather than one
    // without its table.
    spool.exec(support::spool_table_statement, "could not create the messages table");
    spool.refuse_unless_messages_is_a_table();
    spool.exec("BEGIN EXCLUSIVE", "could not lock the spool");
    note_runs(1);
    const auto started = std::chrono::steady_clock::now();
    support::KezProcess process = support::start_kez(std::move(call));
    support::feed_kez(process);
    if (hold) {
        std::this_thread::sleep_for(*hold);
    } else {
        // Without a fixed hold, the lock lasts until kez exits, the longest hold passes or the
        // history is abandoned, looked at every 10 ms.
        while (!process.child->has_exited() &&
               std::chrono::steady_clock::now() - started < longest_hold &&
               !(abandoned_ && abandoned_())) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Unlocking must come before collecting: a kez still waiting for the lock could not finish
    // while this thread waited for it.
    spool.exec("COMMIT", "could not unlock the spool");
    support::HookRun result = support::collect_kez(process).run;
    note_kez_time(started);
    return result;
}

// Each restart lengthens the id, s to s~ to s~~, so an agent never returns to a session it held
// before.
std::string History::next_session(std::size_t agent) const {
    return model.agents.at(agent).session + "~";
}

void History::restart(std::size_t agent) {
    AgentModel& a = model.agents.at(agent);
    const std::string session = next_session(agent);
    support::create_agent(home_, a.name, session);
    a.past_sessions.push_back(a.session);
    a.session = session;
    a.looked_up = false;
}

std::string History::place_inbox_file(std::size_t agent, const std::string& sender,
                                      const std::string& text) {
    // Files placed in a row may read the same clock: each gets a time of its own, in order.
    last_inbox_file_ = std::max(std::chrono::system_clock::now(),
                                last_inbox_file_ + std::chrono::system_clock::duration(1));
    const std::string name = support::inbox_message_name(last_inbox_file_);
    support::place_inbox_message(perch(agent), name, sender, text);
    return name;
}

std::string History::text_for(const TextShape& shape) {
    // The number is one more than the texts given so far, and the full stop ends it, so the marker
    // msg1. does not occur inside msg12.
    std::string text =
        shape.before + "msg" + std::to_string(model.every_text.size() + 1) + "." + shape.after;
    model.every_text.push_back(text);
    return text;
}

support::SandboxPath History::perch(std::size_t agent) const {
    return support::data_root(home_) / model.agents.at(agent).name;
}

}  // namespace kez_explore
