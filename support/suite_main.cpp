/*
 * Runs a suite through the harness with interrupt handling attached. The first handler requests a
 * stop and the second requests abandonment, both stopping the children too. A signal from a child
 * goes into the note of the case whose thread started it, or to standard error when no case takes
 * it.
 */
#include "support/suite_main.hpp"

#include <iostream>
#include <string>

#include "harness/run.hpp"
#include "harness/stop.hpp"
#include "harness/waiting_note.hpp"
#include "process/interrupts.hpp"
#include "process/process.hpp"

namespace support {

int run_suite_main(const std::string& suite_name, const harness::Catalogue& catalogue, int argc,
                   const char* const* argv, const harness::UnderTest& under_test) {
    // Static, so the handlers can use both without a capture and neither dies when this function
    // returns.
    static harness::StopSource stop;
    static std::string name;
    name = suite_name;
    process::InterruptHandlers handlers;
    handlers.first = [](int signal) {
        // Requested before the kill, so the stop is already on record when a case sees its kez
        // die.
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
            std::cerr << name << ": " << what
                      << ", a process left behind by a kez run, reached the suite and was "
                         "ignored\n";
        }
    };
    // The callback moves from `handlers`, so it is good for one call, made while this function is
    // still running.
    const int status = harness::run_harness_main(
        suite_name, catalogue, argc, argv, &stop, under_test,
        [&handlers] { return process::watch_interrupts(std::move(handlers)); });
    // What kez runs left running (a process that left its group, say) ends with the run.
    process::stop_all_children();
    return status;
}

}  // namespace support
