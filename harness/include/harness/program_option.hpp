// An option of one suite program's own, beside the harness's common ones: the harness parses it,
// shows it in --help and hands its value to the program before any case runs.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace harness {

// Thrown by an option's `accept` for a value that should name one thing to run and names none (a
// replay code that is not one): the program exits with exit_refused instead of exit_failure, so a
// script that replays a failure cannot take the refusal for the failure it expected.
class RefusedValue : public std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

struct ProgramOption {
    std::string name;        // "--seed"
    std::string value_name;  // "N", as --help shows it; empty for a flag, which takes no value
    std::string description;
    // Takes the value given (a flag: the empty string, or its variable's value); throws
    // std::invalid_argument, whose text says why, to reject it, or RefusedValue.
    std::function<void(const std::string&)> accept;
    // A variable of the environment that gives the value when the option is not on the command
    // line (for CI jobs, which set variables more easily than arguments); empty: none. A variable
    // set to the empty string counts as unset. Its value is rejected as the option's would be,
    // naming the variable.
    std::string environment{};
};

using ProgramOptions = std::vector<ProgramOption>;

// Reads a variable of the environment: its value, or nullopt when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string&)>;

}  // namespace harness
