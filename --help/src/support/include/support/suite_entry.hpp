// Where every suite program starts: its main() hands its name and catalogue to suite_main.
#pragma once

#include <string>

#include "harness/case.hpp"
#include "harness/program_option.hpp"
#include "harness/under_test.hpp"

namespace support {

// The name the suite's own messages start with ("hook_chain: could not remove the sandbox ...");
// suite_main sets it.
const std::string& program_name();

// Every case of `catalogue`, its body run with its kez runs and sandboxes recorded in its context
// (see CaseRecord): when the body throws, the record is attached to the case's report before the
// exception goes on. Sandboxes are kept as --keep-sandbox asks, and each kept one is named in the
// case's report.
harness::Catalogue with_case_records(harness::Catalogue catalogue);

// Runs the program: the harness with the catalogue (see with_case_records). An interrupt stops
// every kez child and what it started, so each case unwinds and removes its sandbox and the reports
// are still written; a second one abandons the cases still running and writes the reports at once.
// A signal a kez process sends the suite ends nothing: it is noted in the report of the case that
// started that kez. What kez runs left running is stopped at the end. `program_options` are the
// program's own options beside the harness's and --kez, which every program has (see
// choose_cli_path). Returns the exit status.
int suite_main(const std::string& name, harness::Catalogue catalogue, int argc, char** argv,
               const harness::ProgramOptions& program_options = {});

}  // namespace support
