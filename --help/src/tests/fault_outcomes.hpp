// Running a suite program built against the kez double with one fault, and checking the outcome of
// every case: shared by the fault injection of both suite programs.
#pragma once

#include <string>
#include <vector>

#include "fake_kez/fault.hpp"

// The cases `suite --list` names, in catalogue order: the one list of a program's cases.
std::vector<std::string> listed_cases(const std::string& suite);

// The cases of the CTest file that the build wrote for a suite program (`prefix`.<case> each).
std::vector<std::string> cases_registered_with_ctest(const std::string& case_tests_file,
                                                     const std::string& prefix);

// Runs the suite in a private temporary directory with FAKE_KEZ_FAULT=row.fault (and
// FAKE_KEZ_VARIANT=variant), checks the outcome of every selected case against the row, and checks
// that the suite left nothing behind. Sandbox paths in failure texts read {sandbox}. A case the
// row expects to fail must be one of `selected`: a misspelt name fails, naming it.
void expect_outcomes(const std::string& suite, const FaultRow& row, std::vector<std::string> args,
                     const std::vector<std::string>& selected, const std::string& variant = "");
