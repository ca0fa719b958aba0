// An option of one suite program's own, beside the harness's common ones: the harness parses it,
// shows it in --help and hands its value to the program before any case runs.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace harness {

struct ProgramOption {
    std::string name;        // "--seed"
    std::string value_name;  // "N", as --help shows it
    std::string description;
    // Takes the value given; throws std::invalid_argument, whose text says why, to reject it.
    std::function<void(const std::string&)> accept;
};

using ProgramOptions = std::vector<ProgramOption>;

}  // namespace harness
