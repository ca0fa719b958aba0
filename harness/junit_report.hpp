// JUnit XML as GitLab, Jenkins and GitHub read it: one <testsuite> with one <testcase> per case.
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "harness/case_result.hpp"

namespace harness {

struct JunitRun {
    std::string suite_name;
    std::vector<CaseResult> results;
    std::chrono::nanoseconds wall_time{0};
    std::chrono::system_clock::time_point started;
};

void write_junit(std::ostream& out, const JunitRun& run);

// Escapes text for XML element content and attribute values. Characters XML 1.0 cannot carry at
// all (controls other than tab, line feed and carriage return) become U+FFFD.
std::string xml_escape(const std::string& text);

}  // namespace harness
