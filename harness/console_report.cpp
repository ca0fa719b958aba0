/*
 * Prints a run's progress and closing summary as text lines on out_, with colour codes only where
 * color_ is set. Calls follow the course of a run: started, then case_finished for results as they
 * come, with round_started and still_running in between, and at last finished, which goes through
 * the whole result list again for failure details, the slowest cases and the totals. Little is
 * carried between calls; the round number left by round_started is what write_rounds later
 * reports. The calls that report an event flush before returning, so a reader of a pipe sees lines
 * as they happen.
 */
#include "harness/console_report.hpp"

#include <algorithm>
#include <string_view>

#include "harness/report_text.hpp"
#include "text/lines.hpp"

namespace harness {
namespace {

constexpr const char* green = "\x1b[32m";
constexpr const char* red = "\x1b[31m";
constexpr const char* yellow = "\x1b[33m";

// Rounds down: 1,999,999 ns gives 1, and a case shorter than a millisecond shows as 0 ms.
long long whole_milliseconds(std::chrono::nanoseconds d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace

// The reset code directly follows the text, so colour ends with the painted word. Callers add
// padding outside the call, which keeps the columns the same with and without colour: "ok" plus
// six spaces and "FAILED" plus two both fill eight.
std::string ConsoleReport::paint(const char* ansi_color, const std::string& text) const {
    if (!color_) return text;
    return ansi_color + text + "\x1b[0m";
}

// For the lines written after the run, where one case may appear once per round and its bare name
// would be ambiguous.
std::string ConsoleReport::name_in_round(const CaseResult& result) const {
    if (!repeating_) return result.name;
    return result.name + " (round " + std::to_string(result.round) + ")";
}

void ConsoleReport::started(std::size_t case_count) {
    out_ << "running " << case_count << (case_count == 1 ? " case" : " cases");
    // A rounds_ of 0 means there is no fixed number, which is why round_started then leaves out
    // the "of N" part.
    if (repeating_ && rounds_ == 0) out_ << ", in rounds until one fails";
    if (repeating_ && rounds_ > 0)
        out_ << " in " << rounds_ << (rounds_ == 1 ? " round" : " rounds");
    if (!under_test_.name.empty()) {
        out_ << "; " << under_test_.name << " under test: " << under_test_.value;
    }
    out_ << '\n';
    out_.flush();
}

void ConsoleReport::round_started(std::size_t round) {
    // write_rounds prints this as the number of rounds run, which holds only while rounds are
    // announced in order, counting from 1.
    rounds_started_ = round;
    out_ << "round " << round;
    if (rounds_ > 0) out_ << " of " << rounds_;
    out_ << '\n';
    out_.flush();
}

void ConsoleReport::case_finished(const CaseResult& result) {
    // The round shares the parentheses with the time, so the lines below use the bare name, not
    // name_in_round: 1500 ms in round 2 gives " (1500 ms, round 2)".
    const std::string took = " (" + std::to_string(whole_milliseconds(result.duration)) + " ms" +
                             (repeating_ ? ", round " + std::to_string(result.round) : "") + ")";
    switch (result.outcome) {
        case Outcome::passed:
            out_ << paint(green, "ok") << "      " << result.name << took << '\n';
            break;
        case Outcome::failed:
            out_ << paint(red, "FAILED") << "  " << result.name << took << '\n';
            break;
        case Outcome::interrupted:
            out_ << paint(yellow, "INTERRUPTED") << ' ' << result.name << took << '\n';
            break;
        case Outcome::not_run:
            out_ << paint(yellow, "not run") << ' ' << result.name << '\n';
            break;
    }
    // A kept sandbox is named where it is now, which a kez may have chosen by renaming it.
    for (const std::string& path : result.kept_sandboxes) {
        out_ << "        kept sandbox " << terminal_name(path) << '\n';
    }
    for (const std::string& note : result.notes) out_ << "        note: " << note << '\n';
    out_.flush();
}

void ConsoleReport::write_slowest(const std::vector<CaseResult>& results) {
    std::vector<const CaseResult*> slow;
    for (const CaseResult& r : results) {
        // The threshold is inclusive. The pointers refer into results, which outlives this list,
        // so no record is copied.
        if (r.duration >= slowest_from_) slow.push_back(&r);
    }
    if (slow.empty()) return;
    // Stable, so cases of equal duration keep their order in results.
    std::stable_sort(slow.begin(), slow.end(), [](const CaseResult* a, const CaseResult* b) {
        return a->duration > b->duration;
    });
    constexpr std::size_t few = 3;
    out_ << "\nslowest:";
    for (std::size_t i = 0; i < std::min(few, slow.size()); ++i) {
        out_ << (i == 0 ? " " : ", ") << name_in_round(*slow[i]) << ' '
             << whole_milliseconds(slow[i]->duration) << " ms";
    }
    out_ << '\n';
}

void ConsoleReport::write_rounds(const std::vector<CaseResult>& results) {
    std::vector<std::size_t> failed_rounds;
    for (const CaseResult& r : results) {
        const bool failed = r.outcome == Outcome::failed || r.outcome == Outcome::interrupted;
        // Looking at the last entry drops only neighbouring repeats. Failures in rounds 2, 1, 2
        // still give 2, 1, 2 here; the sort and unique below turn that into 1, 2.
        if (failed && (failed_rounds.empty() || failed_rounds.back() != r.round)) {
            failed_rounds.push_back(r.round);
        }
    }
    std::sort(failed_rounds.begin(), failed_rounds.end());
    failed_rounds.erase(std::unique(failed_rounds.begin(), failed_rounds.end()),
                        failed_rounds.end());
    out_ << suite_name_ << ": " << rounds_started_ << (rounds_started_ == 1 ? " round" : " rounds")
         << " run; ";
    if (failed_rounds.empty()) {
        out_ << "none failed\n";
        return;
    }
    out_ << (failed_rounds.size() == 1 ? "round " : "rounds ");
    for (std::size_t i = 0; i < failed_rounds.size(); ++i) {
        out_ << (i == 0 ? "" : ", ") << failed_rounds[i];
    }
    out_ << " failed\n";
}

void ConsoleReport::still_running(const std::string& name, std::chrono::seconds elapsed,
                                  const std::string& waiting_on) {
    out_ << paint(yellow, "slow") << "    " << name << " has been running for over "
         << elapsed.count() << " s";
    if (!waiting_on.empty()) out_ << "; " << waiting_on;
    out_ << '\n';
    out_.flush();
}

void ConsoleReport::finished(const std::vector<CaseResult>& results) {
    std::size_t passed = 0, failed = 0, not_run = 0;
    bool header_written = false;
    for (const CaseResult& r : results) {
        if (r.outcome == Outcome::passed) ++passed;
        if (r.outcome == Outcome::not_run) ++not_run;
        if (r.outcome != Outcome::failed && r.outcome != Outcome::interrupted) continue;
        // An interrupted case has its details printed among the failures but is not counted as
        // failed; the stop line at the end gives its count.
        failed += r.outcome == Outcome::failed;
        if (!header_written) {
            out_ << "\nfailures:\n";
            header_written = true;
        }
        // Failure texts and records carry what the code under test wrote, which must not
        // steer the terminal (clear the screen, print a fake summary).
        out_ << "\n---- " << name_in_round(r) << " ----\n" << terminal_text(r.failure_text) << '\n';
        // run_case_body sets a place only when a CheckFailure ended the body; other exceptions
        // leave it empty.
        if (r.failed_at) out_ << "  --> " << r.failed_at->file << ':' << r.failed_at->line << '\n';
        if (!r.record.empty()) {
            out_ << "\ncaptured output:\n";
            out_ << text::indented(terminal_text(r.record), "  ", text::EmptyLines::bare);
        }
    }
    write_slowest(results);
    out_ << '\n' << suite_name_ << ": " << passed << " passed, " << failed << " failed";
    if (not_run > 0) out_ << ", " << not_run << " not run (--fail-fast)";
    out_ << '\n';
    if (repeating_) write_rounds(results);
    if (stop_) {
        const auto interrupted = std::count_if(results.begin(), results.end(), [](const auto& r) {
            return r.outcome == Outcome::interrupted;
        });
        out_ << suite_name_ << ": interrupted by " << stop_->description << ", " << interrupted
             << (interrupted == 1 ? " case" : " cases") << " interrupted\n";
    }
    out_.flush();
}

}  // namespace harness
