// The human-readable report: a line per case as it finishes, then the failures in full, then the
// summary line that CI systems read ("<suite>: N passed, M failed").
//
// A failure block is "---- <case> ----", the failure text, a "  --> file:line" line when a check
// failed, and then, when the case has a record, a blank line, "captured output:" and that
// record with every line indented by two spaces, so nothing in it can look like the start of the
// next block or the summary. Failure text and record are shown as terminal_text() makes them: no
// control character reaches the terminal as it is.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "harness/case_result.hpp"
#include "harness/stop.hpp"
#include "harness/under_test.hpp"

namespace harness {

class ConsoleReport {
  public:
    ConsoleReport(std::ostream& out, std::string suite_name, bool color, UnderTest under_test = {})
        : out_(out),
          suite_name_(std::move(suite_name)),
          color_(color),
          under_test_(std::move(under_test)) {}

    void started(std::size_t case_count);
    // A repeated run (--repeat): `rounds` is 0 when it goes on until a round fails. Case lines and
    // failure blocks then name their round, and a line after the summary names the failed rounds.
    void repeating(std::size_t rounds) {
        repeating_ = true;
        rounds_ = rounds;
    }
    void round_started(std::size_t round);
    // Cases that took at least this long are named in the summary, the slowest few first.
    void name_slowest_from(std::chrono::milliseconds duration) { slowest_from_ = duration; }
    void case_finished(const CaseResult& result);
    // `waiting_on`, when given, follows the notice: what the case is waiting for.
    void still_running(const std::string& name, std::chrono::seconds elapsed,
                       const std::string& waiting_on = {});
    // The failure blocks and the summary; `results` in the order the cases finished.
    void finished(const std::vector<CaseResult>& results);
    // The run was stopped from outside; finished() then says so after the summary.
    void stopped(StopRequest request) { stop_ = std::move(request); }

  private:
    std::string paint(const char* ansi_color, const std::string& text) const;
    std::string name_in_round(const CaseResult& result) const;
    void write_slowest(const std::vector<CaseResult>& results);
    void write_rounds(const std::vector<CaseResult>& results);

    std::ostream& out_;
    std::string suite_name_;
    bool color_;
    UnderTest under_test_;
    std::optional<StopRequest> stop_;
    bool repeating_ = false;
    std::size_t rounds_ = 1;
    std::size_t rounds_started_ = 0;
    std::chrono::milliseconds slowest_from_{5000};
};

}  // namespace harness
