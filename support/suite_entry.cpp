#include "support/suite_entry.hpp"

#include <cstdint>
#include <iostream>
#include <thread>
#include <utility>

#include "harness/case_record.hpp"
#include "harness/kept_sandbox.hpp"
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

namespace {

SandboxKeeping keeping(harness::KeepSandbox choice) {
    switch (choice) {
        case harness::KeepSandbox::failed:
            return SandboxKeeping::failed;
        case harness::KeepSandbox::all:
            return SandboxKeeping::all;
        case harness::KeepSandbox::none:
            break;
    }
    return SandboxKeeping::none;
}

void report_kept(const CaseRecording& recording) {
    for (std::string& path : recording.kept_sandboxes()) {
        harness::report_kept_sandbox(std::move(path));
    }
}

}  // namespace

harness::Catalogue with_case_records(harness::Catalogue catalogue) {
    for (harness::Case& c : catalogue) {
        c.body = [body = std::move(c.body)] {
            const CaseRecording recording(keeping(harness::keep_sandbox_choice()));
            try {
                body();
            } catch (...) {
                harness::attach_to_record(recording.report());
                report_kept(recording);
                throw;
            }
            report_kept(recording);
        };
    }
    return catalogue;
}

harness::UnderTest kez_under_test() { return {"kez", std::string(configured_cli_path())}; }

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
    const int status = harness::run_harness_main(
        name, with_case_records(std::move(catalogue)), argc, argv, &stop, kez_under_test(),
        [&handlers] { return process::watch_interrupts(std::move(handlers)); }, program_options);
    // What kez runs left running (a process that left its group, say) ends with the run.
    process::stop_all_children();
    return status;
}

}  // namespace support
