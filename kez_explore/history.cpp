#include "history.hpp"

#include <thread>

#include "support/spool.hpp"

namespace kez_explore {

History::History(const Cast& cast, std::vector<StepRecord>& log,
                 std::optional<std::chrono::steady_clock::time_point> stop_at,
                 std::function<void()> before_step)
    : home_(support::setup_home()),
      log_(log),
      stop_at_(stop_at),
      before_step_(std::move(before_step)) {
    for (std::size_t i = 0; i < cast.agents.size(); ++i) {
        support::create_agent(home_, cast.agents[i], cast.sessions[i]);
        AgentModel agent;
        agent.name = cast.agents[i];
        agent.session = cast.sessions[i];
        model.agents.push_back(std::move(agent));
    }
}

bool History::begin_step(std::string description) {
    if (stop_at_ && std::chrono::steady_clock::now() >= *stop_at_) {
        stopped_early_ = true;
        return false;
    }
    log_.push_back({std::move(description), runs_ + 1, 0});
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

support::HookRun History::run(support::KezCall call) {
    note_runs(1);
    return support::run_kez(std::move(call));
}

std::vector<support::CollectedKez> History::run_together(std::vector<support::KezCall> calls) {
    note_runs(calls.size());
    return support::run_together(std::move(calls));
}

support::HookRun History::run_with_spool_locked(std::size_t agent, support::KezCall call,
                                                std::chrono::milliseconds hold) {
    const support::SpoolConnection spool(perch(agent), support::SpoolAccess::write);
    spool.exec(support::spool_table_statement, "could not create the messages table");
    spool.refuse_unless_messages_is_a_table();
    spool.exec("BEGIN EXCLUSIVE", "could not lock the spool");
    note_runs(1);
    support::KezProcess process = support::start_kez(std::move(call));
    support::feed_kez(process);
    std::this_thread::sleep_for(hold);
    spool.exec("COMMIT", "could not unlock the spool");
    return support::collect_kez(process).run;
}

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

std::string History::text_for(const TextShape& shape) {
    std::string text =
        shape.before + "msg" + std::to_string(model.every_text.size() + 1) + "." + shape.after;
    model.every_text.push_back(text);
    return text;
}

support::SandboxPath History::perch(std::size_t agent) const {
    return support::data_root(home_) / model.agents.at(agent).name;
}

}  // namespace kez_explore
