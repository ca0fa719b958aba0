// The harness's command line.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "harness/kept_sandbox.hpp"
#include "harness/program_option.hpp"
#include "harness/under_test.hpp"

namespace harness {

enum class ColorMode { auto_detect, always, never };
enum class ListFormat { text, json };

struct Options {
    std::vector<std::string> filters;  // a case runs if its name contains any (none: all run)
    bool exact = false;                // filters must equal the name instead
    std::vector<std::string> skips;    // a case whose name contains any of these never runs
    bool list = false;
    ListFormat list_format = ListFormat::text;
    std::size_t test_threads = 0;  // 0: the default, as many as there are cases to run
    std::optional<std::string> junit_path;
    ColorMode color = ColorMode::auto_detect;
    bool fail_fast = false;      // no case starts after the first failure
    std::size_t rounds = 1;      // --repeat N: the selection runs N times
    bool until_failure = false;  // --repeat until-failure: rounds go on until one fails
    KeepSandbox keep_sandbox = KeepSandbox::none;
    // For a front end that runs this program among others (see shared_run.hpp), not in --help:
    // --suite-option-names prints the program's own options; --suite-selects exits 0 when the
    // filters select a case, else 1.
    bool print_option_names = false;
    bool probe_selection = false;
};

struct ParsedCommandLine {
    std::optional<Options>
        options;  // empty when the run ends here (help shown or arguments rejected)
    int exit_status = 0;
};

// The program a command line is parsed for, and what it takes beside the harness's own options.
struct CommandLineProgram {
    std::string suite_name;
    UnderTest under_test{};  // named in --help
    // Each given, on the command line or else by its variable of `environment`, is handed its
    // value once the command line has been parsed.
    ProgramOptions program_options{};
    EnvironmentLookup environment{};
    std::string version{};  // empty: no --version
    // Options of other programs run with the same arguments: each is taken with its value and
    // ignored.
    std::vector<std::string> other_options{};
};

// Parses argv. On --help prints usage, naming what is under test, to `out` (status 0); on
// --version, when the program has a version, prints the suite's name and version there (status
// 0); on a rejected argument prints one line with the reason and a pointer to --help to `err`
// (status 101).
ParsedCommandLine parse_command_line(const CommandLineProgram& program, int argc,
                                     const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace harness
