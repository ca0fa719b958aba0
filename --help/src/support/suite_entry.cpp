#include "support/suite_entry.hpp"

#include <cstdint>
#include <iostream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "harness/case_context.hpp"
#include "harness/run.hpp"
#include "harness/stop.hpp"
#include "harness/waiting_note.hpp"
#include "process/interrupts.hpp"
#include "process/process.hpp"
#include "support/case_record.hpp"
#include "support/cli_path.hpp"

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

}  // namespace

int suite_main(const std::string& name, harness::Catalogue catalogue, int argc, char** argv,
               const harness::ProgramOptions& program_options) {
    mutable_program_name() = name;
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
                started_by, what + " (this case's kez or a process it started) reached the suite "
                                   "and was ignored")) {
            std::cerr << program_name() << ": " << what
                      << ", a process left behind by a kez run, reached the suite and was "
                         "ignored\n";
        }
    };
    // Read by the reports once the options are parsed, so they name the kez --kez chose.
    harness::UnderTest under_test{"kez", std::string(built_cli_path())};
    harness::ProgramOptions options{kez_option(under_test)};
    options.insert(options.end(), program_options.begin(), program_options.end());
    const int status = harness::run_harness_main(
        name, with_case_records(std::move(catalogue)), argc, argv, &stop, under_test,
        [&handlers] { return process::watch_interrupts(std::move(handlers)); }, options,
        HOOK_CHAIN_VERSION);
    // What kez runs left running (a process that left its group, say) ends with the run.
    process::stop_all_children();
    return status;
}

}  // namespace support
