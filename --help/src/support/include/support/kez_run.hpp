// The one way to run kez: start it, feed it, collect it, and keep a record of the run in its case's
// context for the report of a case that fails. Every suite program runs kez through these.
//
// A run is started, fed and collected in three steps so that several can overlap for real: start
// them all, then feed them, then collect them (run_together). A kez started and not yet fed waits
// on its standard input, so by the time the first one is fed every one of them exists.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process/process.hpp"
#include "support/case_record.hpp"

namespace support {

// What one kez run produced. Both texts are the child's bytes decoded as UTF-8, each maximal
// ill-formed subpart replaced by U+FFFD; the raw standard output is kept for checks that judge the
// bytes kez wrote.
struct HookRun {
    std::string stdout_text;
    std::string stderr_text;
    std::int32_t code;  // -1 when the child ended without an exit code (killed by a signal)
    std::string stdout_bytes{};
};

// One kez run to make: the command, what to write to its standard input, and how a step that could
// not be carried out is reported ("failed to spawn hook-check: <reason>").
struct KezCall {
    process::Command command;
    std::string input;
    std::string spawn_message;
    std::string wait_message;
    // The case the run is made for: the run goes to its record (see CaseRecord), and its slow-case
    // notice says what kez is doing. A call without one is neither recorded nor noted.
    harness::CaseContext* context = nullptr;

    // The subcommand, for messages about the run ("hook-check should ...").
    std::string name() const;
};

// A kez process started and not yet collected.
struct KezProcess {
    KezCall call;
    std::optional<process::Child> child;
    std::chrono::steady_clock::time_point started;
    std::optional<KezRunRecord> record;  // while a failing case's report may need it
};

// Starts the call's command with its standard input held open. A failed start throws
// StepError(spawn_message, reason).
KezProcess start_kez(KezCall call);

// Writes all of the call's input and closes standard input. A failed write throws StepError with
// the generic message.
void feed_kez(KezProcess& run);

struct CollectedKez {
    HookRun run;
    bool held_after_exit = false;  // see process::ChildOutput::held_after_exit
};

// Reads both outputs to their ends and waits. With `after_exit`, outputs still held that long after
// kez itself exited are given up and what holds them is stopped. A failed read throws StepError
// with the generic message, a failed wait StepError(wait_message, reason).
CollectedKez collect_kez(KezProcess& run,
                         std::optional<std::chrono::milliseconds> after_exit = std::nullopt);

// start_kez, feed_kez and collect_kez in one, with no time limit.
HookRun run_kez(KezCall call);

// Starts every call, then feeds them, then collects them in order, so that they overlap.
// `meanwhile`, when given, is called once all are fed, while they run (their outputs are read
// meanwhile); what it throws is thrown again once they are collected.
std::vector<CollectedKez> run_together(
    std::vector<KezCall> calls, std::optional<std::chrono::milliseconds> after_exit = std::nullopt,
    const std::function<void()>& meanwhile = {});

}  // namespace support
