#include "support/kez_run.hpp"

#include <exception>
#include <new>
#include <thread>

#include "harness/check.hpp"
#include "support/step_error.hpp"
#include "support/waiting_for_kez.hpp"
#include "text/lines.hpp"
#include "text/utf8.hpp"

namespace support {
namespace {

// Hands the record to the case's report; after this the run records nothing more.
void finish_record(KezProcess& run, std::optional<std::string> error) {
    // Empty when nothing is being recorded or the record was already handed over. A record is made
    // only where start_kez found a context, which the dereference below relies on.
    if (!run.record) return;
    run.record->duration = std::chrono::steady_clock::now() - run.started;
    run.record->error = std::move(error);
    CaseRecord::of(*run.call.context).record_kez_run(std::move(*run.record));
    run.record.reset();
}

}  // namespace

std::string KezCall::name() const {
    return command.args.empty() ? command.program : command.args.front();
}

KezProcess start_kez(KezCall call) {
    // The clock is read before the spawn, so the recorded duration includes starting the process,
    // and a failed spawn has a duration too.
    KezProcess run{std::move(call), std::nullopt, std::chrono::steady_clock::now(), std::nullopt};
    if (run.call.context && CaseRecord::of(*run.call.context).recording()) {
        run.record.emplace();
        run.record->program = run.call.command.program;
        run.record->args = run.call.command.args;
        run.record->env = run.call.command.env;
        run.record->input = run.call.input;
    }
    try {
        run.child.emplace(process::Child::spawn(run.call.command));
    } catch (const process::SpawnError& e) {
        finish_record(run, "could not start: " + std::string(e.what()));
        throw StepError(run.call.spawn_message, e.what());
    }
    return run;
}

void feed_kez(KezProcess& run) {
    try {
        const std::size_t taken = run.child->write_input(run.call.input);
        if (run.record) run.record->input_taken = taken;
        // Closing gives kez end of file; a child that reads its input to the end would otherwise
        // keep waiting.
        run.child->close_input();
    } catch (const process::PipeError& e) {
        finish_record(run, "did not finish: " + std::string(e.what()));
        throw StepError(e.what());
    }
}

namespace {

// What reading and waiting gave, before it is recorded: gathering touches nothing of the case's
// thread, so several runs can be gathered at once on threads of their own.
struct Gathered {
    process::ChildOutput output;
    process::ExitStatus status;
    // What reading threw (a PipeError, or bad_alloc), or waiting: kept as thrown, since making a
    // message of it could itself run out of memory on a reader thread.
    std::exception_ptr read_error;
    std::exception_ptr wait_error;
};

// `noted`: whether the case's slow-case notice says what this run is doing; for one run at a time,
// the one gathered on the case's own thread. Throws nothing, so a reader thread cannot end the
// program.
Gathered gather(KezProcess& run, std::optional<std::chrono::milliseconds> after_exit,
                bool noted) noexcept {
    Gathered g;
    try {
        const auto waiting =
            note_waiting_for_kez(noted ? run.call.context : nullptr, *run.child, run.call.name());
        g.output = run.child->read_outputs(after_exit);
    } catch (...) {
        g.read_error = std::current_exception();
        return g;
    }
    try {
        g.status = run.child->wait();
    } catch (...) {
        g.wait_error = std::current_exception();
    }
    return g;
}

std::string reason_of(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        return "out of memory while reading its outputs";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an unknown exception";
    }
}

// "its standard output held 20000000 bytes": an output that came past the limit on reading it.
std::string cut_output(const char* name, const std::string& kept, std::uint64_t left_out) {
    return std::string(name) + " held " + text::plural(kept.size() + left_out, "byte", "bytes");
}

CollectedKez record_gathered(KezProcess& run, Gathered g) {
    if (g.read_error) {
        const std::string reason = reason_of(g.read_error);
        finish_record(run, "did not finish: " + reason);
        throw StepError(reason);
    }
    if (run.record) {
        run.record->stdout_excerpt =
            OutputExcerpt::of(g.output.stdout_bytes, g.output.stdout_left_out);
        run.record->stderr_excerpt =
            OutputExcerpt::of(g.output.stderr_bytes, g.output.stderr_left_out);
    }
    if (g.wait_error) {
        const std::string reason = reason_of(g.wait_error);
        finish_record(run, "could not wait for it: " + reason);
        throw StepError(run.call.wait_message, reason);
    }
    if (run.record) {
        run.record->code = g.status.code;
        run.record->signal = g.status.signal;
    }
    if (g.status.stopped_by != 0) {
        // Nothing would ever continue it: it was killed, and its outputs prove nothing.
        const std::string why = "it stopped (" + process::signal_name(g.status.stopped_by) +
                                ") instead of ending, and was killed";
        finish_record(run, why);
        throw StepError(run.call.wait_message, why);
    }
    finish_record(run, std::nullopt);
    // What was not kept cannot be judged: a check on the kept part alone could pass a run whose
    // dropped bytes break the rule.
    if (g.output.stdout_left_out > 0 || g.output.stderr_left_out > 0) {
        const std::string what =
            g.output.stdout_left_out > 0
                ? cut_output("its standard output", g.output.stdout_bytes, g.output.stdout_left_out)
                : cut_output("its standard error", g.output.stderr_bytes, g.output.stderr_left_out);
        harness::fail(run.call.name() + " should write at most " +
                      text::plural(process::default_kept_output_bytes, "byte", "bytes") +
                      " to each output, as much as the suite reads; " + what);
    }
    HookRun result{text::decode_utf8_lossy(g.output.stdout_bytes),
                   text::decode_utf8_lossy(g.output.stderr_bytes), g.status.code,
                   std::move(g.output.stdout_bytes)};
    return {std::move(result), g.output.held_after_exit};
}

}  // namespace

CollectedKez collect_kez(KezProcess& run, std::optional<std::chrono::milliseconds> after_exit) {
    return record_gathered(run, gather(run, after_exit, true));
}

HookRun run_kez(KezCall call) {
    KezProcess run = start_kez(std::move(call));
    feed_kez(run);
    return collect_kez(run).run;
}

std::vector<CollectedKez> run_together(std::vector<KezCall> calls,
                                       std::optional<std::chrono::milliseconds> after_exit,
                                       const std::function<void()>& meanwhile) {
    std::vector<KezProcess> runs;
    runs.reserve(calls.size());
    for (KezCall& call : calls) runs.push_back(start_kez(std::move(call)));
    for (KezProcess& run : runs) feed_kez(run);
    // Gathered at once: a kez blocked writing a full output pipe (while it holds a lock, say) must
    // not wait for us to finish reading another one.
    std::vector<Gathered> gathered(runs.size());
    std::exception_ptr failed_meanwhile;
    {
        std::vector<std::jthread> readers;
        for (std::size_t n = meanwhile ? 0 : 1; n < runs.size(); ++n) {
            readers.emplace_back([&, n] { gathered[n] = gather(runs[n], after_exit, false); });
        }
        if (meanwhile) {
            try {
                meanwhile();
            } catch (...) {
                failed_meanwhile = std::current_exception();
            }
        } else if (!runs.empty()) {
            gathered[0] = gather(runs[0], after_exit, true);
        }
    }
    // Every run is recorded before the first that failed is thrown, so the report shows them all.
    std::vector<CollectedKez> collected;
    collected.reserve(runs.size());
    std::exception_ptr failed_run;
    for (std::size_t n = 0; n < runs.size(); ++n) {
        try {
            collected.push_back(record_gathered(runs[n], std::move(gathered[n])));
        } catch (...) {
            if (!failed_run) failed_run = std::current_exception();
        }
    }
    if (failed_run) std::rethrow_exception(failed_run);
    if (failed_meanwhile) std::rethrow_exception(failed_meanwhile);
    return collected;
}

}  // namespace support
