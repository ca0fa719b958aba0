// Runs a built suite executable as a child process and reads its console report back.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "process/process.hpp"

struct SuiteRun {
    int code = 0;
    std::string report;
    std::set<std::string> passed;
    std::map<std::string, std::string> failures;  // case name -> full failure text
};

SuiteRun run_suite(const std::string& executable, std::vector<std::string> args,
                   std::vector<std::pair<std::string, std::string>> env);
