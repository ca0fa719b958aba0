// The harness's entry: parse the command line, select, run, report, and decide the exit status.
#pragma once

#include <chrono>
#include <functional>
#include <ostream>
#include <string>

#include "harness/case.hpp"
#include "harness/program_option.hpp"
#include "harness/stop.hpp"
#include "harness/under_test.hpp"

namespace harness {

// What the harness is handed by the program that runs it: the standard streams and what is known
// of the terminal and CI around them, the environment, the stop source, the version, and the
// program's own hooks and thresholds.
struct HostProgram {
    std::ostream& out;
    std::ostream& err;
    bool out_is_terminal = false;
    bool in_ci =
        false;  // colour is never on by default inside CI, whose logs show escape codes raw
    std::chrono::seconds slow_after{60};
    // Cases that took at least this long are named, slowest first, before the summary.
    std::chrono::milliseconds slowest_from{5000};
    bool no_color = false;   // NO_COLOR set or TERM=dumb: no colour unless asked for
    std::string hostname{};  // for the JUnit report
    // Asked to stop from outside (an interrupt): see StopSource. None: the run cannot be stopped.
    StopSource* stop = nullptr;
    // Called once the command line asks for a run, before the first case starts (so options that
    // run no case need nothing it sets up, such as a thread); a text it returns is a warning,
    // shown on `err`, and the run goes on.
    std::function<std::string()> before_run{};
    // The environment variables a program option may read (ProgramOption::environment): the value,
    // or nullopt when unset. None given: no variable is read.
    EnvironmentLookup environment{};
    // What --version prints after the program's name; empty: no --version option.
    std::string version{};
};

// Whether the environment asks for no colour: NO_COLOR set to anything, or TERM=dumb.
bool no_color_requested(const char* no_color, const char* term);

// Returns the process exit status: 0 when no selected case failed, 101 when one did, when the
// arguments were rejected, or when the listing, the report or the JUnit file could not be written;
// 128 + the signal's number when the run was stopped by a StopSource request. `under_test` names
// what the suite tests, for the reports and --help; `program_options` are the program's own options
// (see ProgramOption). The reports read `under_test` once the options have been accepted, so an
// option that chooses what is tested (--kez) may change the object it refers to; --help shows it
// as it was before.
int run_harness(const std::string& suite_name, const Catalogue& catalogue, int argc,
                const char* const* argv, HostProgram host, const UnderTest& under_test = {},
                const ProgramOptions& program_options = {});

// run_harness on the process's own standard streams and environment; `stop`, when given, can end
// it early; `version`, when given, is what --version prints. When a second stop request made it
// abandon running cases, the program ends here, its reports written, without waiting for their
// threads.
int run_harness_main(const std::string& suite_name, const Catalogue& catalogue, int argc,
                     const char* const* argv, StopSource* stop = nullptr,
                     const UnderTest& under_test = {}, std::function<std::string()> before_run = {},
                     const ProgramOptions& program_options = {}, const std::string& version = "");

}  // namespace harness
