// Running a suite program built against the kez double with one fault, and checking the outcome of
// every case: shared by the fault injection of both suite programs.
#pragma once

#include <chrono>
#include <map>
#include <ostream>
#include <string>
#include <vector>

// What staging a fault takes beyond running the suite. Root may examine and remove anything, so a
// fault that locks kez's own files runs the suite as an unprivileged user; a fault that leaves a
// link loop needs symbolic links that kez may make. A row whose need this system cannot meet is
// skipped, saying why.
enum class Needs { nothing, unprivileged_user, link_loops };

struct FaultRow {
    std::string fault;
    // Case name -> the exact failure text; every case not named here must pass. A text ending in
    // "{any}" matches any text that starts with what comes before it (for a race, where which
    // messages it hit varies from run to run).
    std::map<std::string, std::string> failures;
    std::chrono::milliseconds at_least{0};  // how long the run must have waited
    Needs needs = Needs::nothing;
};

// Test listings show a row by its fault's name.
void PrintTo(const FaultRow& row, std::ostream* out);

// "a,b,c" as given by the build, for the catalogue names.
std::vector<std::string> names_from_list(const std::string& comma_separated);

// "MESSAGE\nfound: F\nexpected: E", as an equality check reports it (no message line if empty).
std::string unequal(const std::string& message, int found, int expected);

// A path in the sandbox as the suite writes it: with the system's separators.
std::string in_sandbox(const std::string& relative);

// Runs the suite in a private temporary directory with FAKE_KEZ_FAULT=row.fault, checks the
// outcome of every selected case against the row, and checks that the suite left nothing behind.
// Sandbox paths in failure texts read {sandbox}.
void expect_outcomes(const std::string& suite, const FaultRow& row, std::vector<std::string> args,
                     const std::vector<std::string>& selected);
