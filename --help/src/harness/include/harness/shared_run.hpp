// One program among several that a front end (scripts/suite) runs one after another with the same
// arguments. The front end names them in the environment; each program then takes the options the
// others declare (and ignores them), writes its JUnit report to a file of its own, and prints its
// part of the listing they make together, so that the front end never reads or rewrites an
// argument or an output.
#pragma once

#include <string>
#include <vector>

#include "harness/program_option.hpp"

namespace harness {

// The variables the front end sets, each a list of words separated by white space.
inline constexpr const char* shared_run_programs_variable = "HOOK_CHAIN_SUITE_PROGRAMS";
inline constexpr const char* shared_run_selecting_variable = "HOOK_CHAIN_SUITE_SELECTING";
inline constexpr const char* shared_run_options_variable = "HOOK_CHAIN_SUITE_OPTIONS";

class SharedRun {
  public:
    // Alone: `program` is not among the programs the environment names (or it names none).
    SharedRun() = default;
    // The programs of the run in order, those whose filters select a case (as each one's
    // --suite-selects said), and the options that programs of the run declare (as each one's
    // --suite-option-names printed them), each taking one value.
    SharedRun(std::string program, std::vector<std::string> programs,
              std::vector<std::string> selecting, std::vector<std::string> options);
    static SharedRun from_environment(const std::string& program,
                                      const EnvironmentLookup& environment);

    bool alone() const { return programs_.empty(); }
    bool first() const;
    bool last() const;
    // Options of the other programs, which this one takes and ignores.
    const std::vector<std::string>& options() const { return options_; }
    // The first program writes its report to `path`; the others beside it, named after
    // themselves: report.xml becomes report.kez_contract.xml.
    std::string junit_path(const std::string& path) const;
    // A program whose filters select nothing prints nothing when another one selected something.
    bool quiet(bool selects_nothing) const;
    // Whether a program before this one lists a case (so this one's entries follow a comma).
    bool listed_before() const;

  private:
    std::string program_;
    std::vector<std::string> programs_;
    std::vector<std::string> selecting_;
    std::vector<std::string> options_;
};

}  // namespace harness
