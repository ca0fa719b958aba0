// One history being run: its sandbox with the agents of its cast, the contract model beside it, and
// the log of its steps for the report. The steps (steps.hpp) run kez through here and check what
// came back against the model.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "contract_model.hpp"
#include "support/kez_run.hpp"
#include "support/sandbox.hpp"
#include "text_generators.hpp"
#include "world.hpp"

namespace kez_explore {

// A step as the report lists it: what it did, and which of the case's kez runs were its own.
struct StepRecord {
    std::string description;
    std::size_t first_run = 0;  // counted from 1, as the record numbers them
    std::size_t runs = 0;
    // How long its kez runs took, from the first start to the last exit of runs made together;
    // the rest of a history's time is the suite's own (sandbox, seeding, snapshots, checks).
    std::chrono::nanoseconds kez_time{0};
};

// How another process holds a spool: writing (no one else may read or write it), or reading (no one
// may write it until the reading ends).
enum class SpoolLock { write, read };

class History {
  public:
    // Builds the sandbox, a home of the case `context` belongs to, with every agent of the cast.
    // Steps begun once `stop`, when given, says so are skipped: so a slow kez cannot hold a run
    // past its time budget by more than one step. `before_step`, when given, is called as each
    // step begins (the run's progress line). Once `abandoned`, when given, says so, what the
    // history finds no longer counts (a history before it failed), and a lock held until kez
    // gives up is let go at once instead of holding the thread for seconds.
    History(harness::CaseContext& context, const Cast& cast, std::vector<StepRecord>& log,
            std::function<bool()> stop, std::function<void()> before_step = {},
            std::function<bool()> abandoned = {});

    // Starts the next step; false when `stop` says it must not run.
    bool begin_step(std::string description);
    // Whether a step was refused because `stop` said so.
    bool stopped_early() const { return stopped_early_; }
    // "step 3 (hook-check for 'b')", for the checks' messages.
    std::string label() const;

    support::HookRun run(support::KezCall call);
    // `meanwhile`, when given, runs while the calls do (support::run_together).
    std::vector<support::CollectedKez> run_together(std::vector<support::KezCall> calls,
                                                    const std::function<void()>& meanwhile = {});
    // Starts `call` while this history holds the agent's spool locked, and releases the lock after
    // `hold`, or with none once kez has exited (given up waiting; at most longest_hold), before
    // collecting kez. Throws support::SpoolRefused when kez left a spool the suite does not open.
    support::HookRun run_with_spool_locked(std::size_t agent, support::KezCall call,
                                           std::optional<std::chrono::milliseconds> hold,
                                           SpoolLock lock = SpoolLock::write);
    // How long a lock held until kez gives up is held at most: a kez that waits longer stores what
    // it was given once the lock is gone, as one that waits must.
    static constexpr std::chrono::seconds longest_hold{15};

    // The session the agent gets when it restarts next: its own with "~" added, which no name or
    // session the generators make holds, so no other agent has it.
    std::string next_session(std::size_t agent) const;
    // The agent restarts: its info.json is rewritten with next_session.
    void restart(std::size_t agent);
    const Cast& cast() const { return cast_; }
    // What the session cache is as a lookup finds it: none yet, kez's own (a hook-check of an
    // agent's own session ran since the suite last wrote it), or one the suite wrote.
    enum class Cache { absent, kez_own, the_suites };
    Cache cache() const { return cache_; }
    void cache_was_written() { cache_ = Cache::kez_own; }
    // The suite writes the session cache with `bytes`, placed whole over what kez left there.
    void write_cache(std::string_view bytes);
    // A hook ran for the session of the late agent before it appeared.
    void looked_up_before_appearing(std::size_t agent) { looked_up_early_.push_back(agent); }
    bool was_looked_up_before_appearing(std::size_t agent) const {
        return std::find(looked_up_early_.begin(), looked_up_early_.end(), agent) !=
               looked_up_early_.end();
    }
    // Whether the agent has its perch yet (see Cast::late).
    bool has_agent(std::size_t agent) const { return agent < model.agents.size(); }
    // The next late agent of the cast appears: its perch and info.json are written, and `ready`
    // unless told otherwise. False when every agent is there.
    bool add_agent(support::ReadyFile ready = support::ReadyFile::written);

    // Places a message file from `sender` with `text` in the agent's inbox, named by the time
    // (later than every name before it in this history), and notes it in the model; returns its
    // name.
    std::string place_inbox_file(std::size_t agent, const std::string& sender,
                                 const std::string& text);
    // A message file's name, later than every one before it in this history.
    std::string next_inbox_name();

    // The text to give kez for a shape: unique in this history, so texts never contain each other.
    std::string text_for(const TextShape& shape);

    // The files the suite wrote that kez does not own, with their bytes: settings.json,
    // LIVE_AGENT_IDS.json, each agent's info.json and ready (message files are the model's).
    struct SuiteFile {
        support::SandboxPath path;
        std::string bytes;
    };
    const std::vector<SuiteFile>& suite_files() const { return suite_files_; }

    const support::SandboxHome& home() const { return home_; }
    support::SandboxPath perch(std::size_t agent) const;
    // Changed only through contract_model.hpp's functions.
    ContractModel model;
    // The rows of the world table this history reached so far.
    Coverage coverage;

  private:
    // Counted as they start, so that a run that throws still has its number in the report.
    void note_runs(std::size_t count);
    // Adds the time from `started` to now to the current step's kez time.
    void note_kez_time(std::chrono::steady_clock::time_point started);

    support::SandboxHome home_;
    Cast cast_;
    std::vector<StepRecord>& log_;
    std::function<bool()> stop_;
    std::function<void()> before_step_;
    std::function<bool()> abandoned_;
    std::size_t runs_ = 0;
    bool stopped_early_ = false;
    Cache cache_ = Cache::absent;
    std::vector<SuiteFile> suite_files_;
    // Notes the bytes the suite just wrote at `path` as the ones it must keep.
    void keep(const support::SandboxPath& path);
    std::vector<std::size_t> looked_up_early_;
    std::chrono::system_clock::time_point last_inbox_file_{};
};

}  // namespace kez_explore
