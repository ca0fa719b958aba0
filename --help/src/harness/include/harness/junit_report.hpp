// JUnit XML as GitLab, Jenkins and GitHub read it: one <testsuite> with one <testcase> per case.
// Only what Jenkins' junit-10.xsd allows: a failed check is a <failure>, any other failure an
// <error>, the output a failed case attached its <system-out>; the place of a failed check is in
// the failure's text, since that schema has no attribute for it.
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "harness/case_result.hpp"
#include "harness/under_test.hpp"

namespace harness {

struct JunitRun {
    std::string suite_name;
    std::vector<CaseResult> results;
    std::chrono::nanoseconds wall_time{0};
    std::chrono::system_clock::time_point started;
    std::string hostname{};
    UnderTest under_test{};  // a property of the test suite when named
    bool repeating = false;  // --repeat: each test case's name then ends with its round
};

// The test cases appear in the order of `run.results`.
void write_junit(std::ostream& out, const JunitRun& run);

}  // namespace harness
