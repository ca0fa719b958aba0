// Running a suite program built against the kez double with one fault, and checking the outcome of
// every case: shared by the fault injection of both suite programs.
#pragma once

#include <string>
#include <vector>

#include "fake_kez/fault.hpp"

// "a,b,c" as given by the build, for the catalogue names.
std::vector<std::string> names_from_list(const std::string& comma_separated);

// Runs the suite in a private temporary directory with FAKE_KEZ_FAULT=row.fault, checks the
// outcome of every selected case against the row, and checks that the suite left nothing behind.
// Sandbox paths in failure texts read {sandbox}.
void expect_outcomes(const std::string& suite, const FaultRow& row, std::vector<std::string> args,
                     const std::vector<std::string>& selected);
