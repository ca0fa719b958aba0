/*
 * Runs a history's steps against a sandbox on disk and keeps the contract model in line with it. A
 * step calls begin_step first, because the run counts, the times and the label all go to the last
 * log entry. It then runs kez alone, together with other calls, or against a locked spool. Methods
 * that change an agent, an inbox or the session cache write the file first and then tell the
 * model, and files that kez must leave alone have their bytes remembered.
 */
#include "history.hpp"

#include <algorithm>
#include <thread>

#include "support/files.hpp"
#include "support/inbox.hpp"
#include "support/kez_names.hpp"
#include "support/spool.hpp"

namespace kez_explore {

// `log` is held by reference and must outlive this object. The late agents are left out at first:
// with four agents and one late, the loop stops at three. Adding `late` to the count, instead of
// subtracting it, keeps the unsigned arithmetic from wrapping.
History::History(harness::CaseContext& context, const Cast& cast, std::vector<StepRecord>& log,
                 std::function<bool()> stop, std::function<void()> before_step,
                 std::function<bool()> abandoned)
    : home_(support::setup_home(context)),
      cast_(cast),
      log_(log),
      stop_(std::move(stop)),
      before_step_(std::move(before_step)),
      abandoned_(std::move(abandoned)) {
    keep(home_.root() / ".claude/settings.json");
    keep(home_.root() / ".claude/LIVE_AGENT_IDS.json");
    while (model.agents.size() + cast.late < cast.agents.size()) add_agent();
}

bool History::add_agent(support::ReadyFile ready) {
    // Agents appear in cast order, so the number already in the model is the index of the next
    // one.
    const std::size_t i = model.agents.size();
    if (i >= cast_.agents.size()) return false;
    const support::SandboxPath perch =
        support::create_agent(home_, cast_.agents[i], cast_.sessions[i], ready);
    keep(perch / support::kez::info_file);
    if (ready == support::ReadyFile::written) keep(perch / support::kez::ready_file);
    agent_appears(model, cast_.agents[i], cast_.sessions[i]);
    if (model.agents.size() >= 2) coverage.reach(Row::agents_sharing_prefixes);
    return true;
}

bool History::begin_step(std::string description) {
    if (stop_ && stop_()) {
        stopped_early_ = true;
        return false;
    }
    // After five runs the step's first would be number 6. A refused step gets no entry, so its
    // caller must not go on to run kez.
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
    note_runs(calls.size());
    const auto started = std::chrono::steady_clock::now();
    std::vector<support::CollectedKez> results =
        support::run_together(std::move(calls), std::nullopt, meanwhile);
    note_kez_time(started);
    return results;
}

support::HookRun History::run_with_spool_locked(std::size_t agent, support::KezCall call,
                                                std::optional<std::chrono::milliseconds> hold,
                                                SpoolLock lock) {
    const support::SpoolConnection spool(perch(agent), support::SpoolAccess::write);
    // The table has to be there before the lock is taken, or the read that holds the shared lock
    // would fail on a new spool.
    spool.exec(support::spool_table_statement, "could not create the messages table");
    spool.refuse_unless_messages_is_a_table();
    if (lock == SpoolLock::write) {
        spool.exec("BEGIN EXCLUSIVE", "could not lock the spool");
    } else {
        // A deferred transaction holds its shared lock from its first read to its end.
        spool.exec("BEGIN", "could not begin reading the spool");
        spool.exec("SELECT count(*) FROM messages", "could not read the spool");
    }
    note_runs(1);
    const auto started = std::chrono::steady_clock::now();
    support::KezProcess process = support::start_kez(std::move(call));
    // Kez gets its input while the lock is held, so that it can reach the locked spool instead of
    // waiting for input.
    support::feed_kez(process);
    if (hold) {
        std::this_thread::sleep_for(*hold);
    } else {
        // Looks every 10 milliseconds and ends at whichever comes first: kez has exited,
        // longest_hold has passed, or the history is abandoned.
        while (!process.child->has_exited() &&
               std::chrono::steady_clock::now() - started < longest_hold &&
               !(abandoned_ && abandoned_())) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // The lock must go before kez is collected: a kez still waiting for the spool could not finish
    // while this thread waits for it.
    spool.exec("COMMIT", lock == SpoolLock::write ? "could not unlock the spool"
                                                  : "could not end reading the spool");
    support::HookRun result = support::collect_kez(process).run;
    note_kez_time(started);
    return result;
}

std::string History::next_session(std::size_t agent) const {
    return model.agents.at(agent).session + "~";
}

void History::restart(std::size_t agent) {
    // Taken before the model changes, as it is built from the current session: "s" becomes "s~",
    // and at the next restart "s~~".
    const std::string session = next_session(agent);
    keep(support::create_agent(home_, model.agents.at(agent).name, session) /
         support::kez::info_file);
    agent_restarts(model, agent, session);
    coverage.reach(Row::agent_restarts);
}

std::string History::place_inbox_file(std::size_t agent, const std::string& sender,
                                      const std::string& text) {
    const std::string name = next_inbox_name();
    support::place_inbox_message(perch(agent), name, sender, text);
    // Not read back: a hook-check running meanwhile may have taken it already.
    placed_in_inbox(model, agent, name, text, support::inbox_message_bytes(sender, text));
    return name;
}

// One entry for each path: a file the suite writes again, such as info.json at a restart, replaces
// its old bytes.
void History::keep(const support::SandboxPath& path) {
    const std::string bytes = support::read_file(path);
    for (SuiteFile& file : suite_files_) {
        if (file.path.relative() == path.relative()) {
            file.bytes = bytes;
            return;
        }
    }
    suite_files_.push_back({path, bytes});
}

std::string History::next_inbox_name() {
    // Files placed in a row may read the same clock: each gets a time of its own, in order.
    last_inbox_file_ = std::max(std::chrono::system_clock::now(),
                                last_inbox_file_ + std::chrono::system_clock::duration(1));
    return support::inbox_message_name(last_inbox_file_);
}

void History::write_cache(std::string_view bytes) {
    support::place_file(support::data_root(home_) / support::kez::session_cache, bytes);
    cache_replaced(model);
    cache_ = Cache::the_suites;
}

std::string History::text_for(const TextShape& shape) {
    // The dot after the number keeps "msg1." from being found inside "msg12.".
    std::string text =
        shape.before + "msg" + std::to_string(model.every_text.size() + 1) + "." + shape.after;
    text_given(model, text);
    return text;
}

support::SandboxPath History::perch(std::size_t agent) const {
    // An agent that has not appeared yet makes at() throw instead of yielding a path.
    return support::data_root(home_) / model.agents.at(agent).name;
}

}  // namespace kez_explore
