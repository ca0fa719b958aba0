#include "support/suite_entry.hpp"

#include <cstdint>
#include <iostream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "harness/case_context.hpp"
#include "harness/run.hpp"
#include "harness/stop.hpp"
#include "harness/waiting_note.hpp"
#include "process/interrupts.hpp"
#include "process/process.hpp"
#include "process/this_process.hpp"
#include "support/case_record.hpp"
#include "support/cli_path.hpp"
#include "support/kez_confinement.hpp"

namespace support {
namespace {

// Never destroyed, as the interrupt watcher's thread may print it during exit.
std::string& mutable_program_name() {
    static std::string& name = *new std::string("hook_chain");
    return name;
}

}  // namespace

const std::string& program_name() { return mutable_program_name(); }

harness::Catalogue with_case_records(harness::Catalogue catalogue) {
    for (harness::Case& c : catalogue) {
        c.body = [body = std::move(c.body)](harness::CaseContext& context) {
            const CaseRecord& record = CaseRecord::of(context);
            try {
                body(context);
            } catch (...) {
                context.attach_to_record(record.report());
                throw;
            }
        };
    }
    return catalogue;
}

namespace {

// --kez PATH, or HOOK_CHAIN_KEZ=PATH: tests another kez with the same build. The reports name the
// kez chosen, through `under_test`.
harness::ProgramOption kez_option(harness::UnderTest& under_test) {
    return {"--kez", "PATH",
            "test the kez executable at PATH (absolute) instead of the one this build names",
            [&under_test](const std::string& path) {
                const std::string problem = cli_path_problem(path);
                if (!problem.empty()) throw std::invalid_argument(problem);
                choose_cli_path(path);
                under_test.value = path;
            },
            "HOOK_CHAIN_KEZ"};
}

harness::ProgramOption no_confine_option(harness::UnderTest& under_test) {
    return {"--no-confine", "",
            "run kez with every right the suite has, for a kez that must write outside its "
            "sandbox (by default it may write only there)",
            [&under_test](const std::string&) {
                run_kez_unconfined();
                under_test.value += " (unconfined: --no-confine)";
            }};
}

// Signals that reached the suite from processes left behind by kez runs of no running case: the
// first of each kind is named on standard error, the others counted and their number given at the
// end of the run, so a process that signals in a loop cannot flood the console.
struct StraySignals {
    std::mutex mutex;
    std::map<std::string, std::size_t> seen;  // by kind
    std::size_t not_named = 0;

    void note(const std::string& kind, const std::string& line) {
        {
            std::lock_guard lock(mutex);
            if (seen[kind]++ > 0) {
                ++not_named;
                return;
            }
        }
        std::cerr << program_name() << ": " << line << '\n';
    }
    void say_how_many_more() {
        std::lock_guard lock(mutex);
        if (not_named == 0) return;
        std::cerr << program_name() << ": " << not_named << " more such signal"
                  << (not_named == 1 ? " was" : "s were") << " ignored\n";
    }
};

// Never destroyed: the interrupt watcher's thread may note a signal during exit.
StraySignals& stray_signals() {
    static StraySignals& signals = *new StraySignals;
    return signals;
}

}  // namespace

int suite_main(const std::string& name, harness::Catalogue catalogue, int argc, char** argv,
               const harness::ProgramOptions& program_options) {
    mutable_program_name() = name;
    // kez runs as the suite's user: without this, anything it starts could attach to the suite
    // and change what the suite reports.
    process::refuse_tracing();
    // Never destroyed: the interrupt watcher's thread is detached and may use it during exit.
    static harness::StopSource& stop = *new harness::StopSource;
    process::InterruptHandlers handlers;
    handlers.first = [](int signal) {
        stop.request(signal, process::signal_name(signal));
        process::stop_all_children();
    };
    handlers.second = [](int) {
        process::stop_all_children();
        stop.request_abandon();
    };
    handlers.from_child = [](int signal, std::int64_t sender, std::thread::id started_by) {
        const std::string what =
            process::signal_name(signal) + " from pid " + std::to_string(sender);
        if (!harness::note_for_case_on_thread(
                started_by,
                what + " (this case's kez or a process it started) reached the suite and was "
                       "ignored",
                "signal " + process::signal_name(signal))) {
            stray_signals().note(process::signal_name(signal),
                                 what +
                                     ", a process left behind by a kez run, reached the suite "
                                     "and was ignored");
        }
    };
    handlers.unverified = [](int signal, std::int64_t claimed_sender) {
        stray_signals().note("queued " + process::signal_name(signal),
                             process::signal_name(signal) + " queued by a process claiming to be " +
                                 std::to_string(claimed_sender) +
                                 " reached the suite and was ignored: such a sender cannot be "
                                 "verified");
    };
    // Read by the reports once the options are parsed, so they name the kez --kez chose.
    harness::UnderTest under_test{"kez", std::string(built_cli_path())};
    // In this order: --no-confine's mark goes after the path --kez chose.
    harness::ProgramOptions options{kez_option(under_test), no_confine_option(under_test)};
    options.insert(options.end(), program_options.begin(), program_options.end());
    const int status = harness::run_harness_main(
        name, with_case_records(std::move(catalogue)), argc, argv, &stop, under_test,
        [&handlers] {
            std::string warning = process::watch_interrupts(std::move(handlers));
            const std::string confinement = confinement_warning();
            if (!warning.empty() && !confinement.empty()) warning += "\n" + program_name() + ": ";
            return warning + confinement;
        },
        options, HOOK_CHAIN_VERSION);
    // What kez runs left running (a process that left its group, say) ends with the run.
    process::stop_all_children();
    stray_signals().say_how_many_more();
    return status;
}

}  // namespace support
