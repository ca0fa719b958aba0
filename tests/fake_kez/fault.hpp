// What a fault of the kez double is, and what a suite program must report when the double runs
// with it. Each suite program's faults live in one file of this folder (<program>_faults.cpp),
// each fault a named function beside the failures it must cause, so a fault and its expected
// outcome cannot drift apart; registry.cpp makes every table's faults known to the double.
#pragma once

#include <chrono>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace fake_kez {

// One run of the double: the subcommand, the whole command line after the program name, and
// what was written to standard input.
struct Invocation {
    std::string subcommand;
    std::vector<std::string> args;
    std::string input;
    // Whether hook-check hands over the inbox's message files (kez::Options).
    bool hand_over_inbox = true;
};

// What the double prints and exits with.
struct Outcome {
    std::string out, err;
    int code = 0;
};

// Runs the bundled kez with the invocation.
Outcome run_real_kez(const Invocation& call);

// A fault breaks one subcommand (or every one, for a fault that changes what kez leaves between
// its runs); the others conform. Most faults let the real kez run and then
// change what it printed or left behind (`after`); a few replace it altogether (`instead`).
// A fault without a name is the conforming double.
struct Fault {
    using After = void (*)(const Invocation&, Outcome&);
    using Instead = Outcome (*)(const Invocation&);
    std::string name;
    std::string subcommand;
    After after = nullptr;
    Instead instead = nullptr;
};

inline const std::string every_subcommand = "*";

Fault after(std::string name, std::string subcommand, Fault::After change);
Fault instead(std::string name, std::string subcommand, Fault::Instead run);

// What the fault does to this invocation: the real kez, changed or replaced when the fault
// breaks the invocation's subcommand.
Outcome run_with(const Fault& fault, const Invocation& call);

}  // namespace fake_kez

// What staging a fault takes beyond running the suite. Root may examine and remove anything, so a
// fault that locks kez's own files runs the suite as an unprivileged user; a fault that leaves a
// link loop needs symbolic links that kez may make. A row whose need this system cannot meet is
// skipped, saying why. A fault that links the spool out of the sandbox needs links too, and a
// database outside the sandbox to link to (spool_hiding.hpp), which must come through unchanged.
// Both that and a fault that moves the sandbox itself are what a confined kez cannot stage (the
// kernel refuses): the suite runs them with --no-confine, so what they test is its own care.
enum class Needs { nothing, unprivileged_user, link_loops, outside_database, unconfined };

// A fault and what one suite program reports when the double has it.
struct FaultRow {
    fake_kez::Fault fault;
    // Case name -> the exact failure text; every case not named here must pass. A text ending in
    // "{any}" matches any text that starts with what comes before it (for a race, where which
    // messages it hit varies from run to run).
    std::map<std::string, std::string> failures;
    std::chrono::milliseconds at_least{0};  // how long the run must have waited
    Needs needs = Needs::nothing;
    // The fault moves a sandbox aside and puts a directory of its own at its path, which the suite
    // names and leaves: the run's TMPDIR may hold such directories afterwards, nothing else.
    bool leaves_a_directory_at_a_sandbox_path = false;
};

// Test listings show a row by its fault's name.
void PrintTo(const FaultRow& row, std::ostream* out);

// "MESSAGE\nfound: F\nexpected: E", as an equality check reports it (no message line if empty).
std::string unequal(const std::string& message, int found, int expected);

// A path in the sandbox as the suite writes it: with the system's separators.
std::string in_sandbox(const std::string& relative);
