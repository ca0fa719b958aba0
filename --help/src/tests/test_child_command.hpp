// The test child (test_child.hpp) doing these steps, as a command for the process runner.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "process/process.hpp"

inline process::Command test_child(std::vector<std::string> steps) {
    return {TEST_CHILD_PATH, std::move(steps), {}};
}
