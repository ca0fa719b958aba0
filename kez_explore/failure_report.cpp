/*
 * Turns a history that has run into what the user reads: a printed pass, or an exception whose
 * text carries the steps, the failure and the command that replays it. Both entry points go
 * through run_history, which catches what a step throws and returns it in the outcome, and then
 * hand that outcome to one reporting function that chooses between printing and throwing. The
 * case's record is cleared before each run, so the run numbers in the listed steps match the
 * record of that same run.
 */
#include "failure_report.hpp"

#include <iostream>
#include <vector>

#include "harness/check.hpp"
#include "rapidcheck_internals.hpp"
#include "replay_code.hpp"
#include "support/case_record.hpp"
#include "support/step_error.hpp"
#include "support/suite_entry.hpp"
#include "text/lines.hpp"

namespace kez_explore {
namespace {

// A step that ran kez three times starting with run 4 ends in "[kez runs 4 to 6]". The count
// decides, not first_run, which is filled in even for a step that ran no kez.
std::string listed_steps(const std::vector<StepRecord>& log) {
    std::string text;
    for (std::size_t i = 0; i < log.size(); ++i) {
        text += "  " + std::to_string(i + 1) + ". " + log[i].description;
        if (log[i].runs == 1) {
            text += "  [kez run " + std::to_string(log[i].first_run) + "]";
        } else if (log[i].runs > 1) {
            text += "  [kez runs " + std::to_string(log[i].first_run) + " to " +
                    std::to_string(log[i].first_run + log[i].runs - 1) + "]";
        }
        text += "\n";
    }
    return text;
}

// Throws the failure of the history run for the report with the history around it; when it
// passed, fails the case saying so if it had failed before (`how_found` is not empty), else
// prints it.
void report(const HistoryOutcome& ran, const std::exception_ptr& found_failure,
            const std::string& code, const std::string& how_found) {
    const std::string replay_line =
        "replay this history: " + support::program_name() + " --replay " + code;
    if (!ran.failure) {
        if (how_found.empty()) {
            std::cout << support::program_name() << ": the history passed:\n"
                      << listed_steps(ran.log) << std::flush;
            return;
        }
        // Stays empty when the caller has no earlier failure to show, since failure_text must not
        // be given a null pointer.
        std::string when_found;
        if (found_failure) {
            when_found = "when it was found, it failed with:\n" +
                         text::indented(failure_text(found_failure), "  ");
        }
        harness::fail("a history broke the contract " + how_found +
                      ", but passed when it ran again:\n" + listed_steps(ran.log) + when_found +
                      replay_line);
    }
    // A step is logged as it begins and a throw ends the history, so when a step throws, the log's
    // size is that step's number.
    const std::string history = "the contract broke at step " + std::to_string(ran.log.size()) +
                                " of this history" + how_found + ":\n" + listed_steps(ran.log) +
                                "\n";
    // Throwing it again is how its type is learned. A failed check stays a CheckFailure and keeps
    // the place it came from.
    try {
        std::rethrow_exception(ran.failure);
    } catch (const harness::CheckFailure& f) {
        throw harness::CheckFailure(history + f.text() + "\n\n" + replay_line, f.where());
    } catch (const std::exception& f) {
        throw support::StepError(history + "a step could not be carried out",
                                 std::string(f.what()) + "\n\n" + replay_line);
    }
}

}  // namespace

std::string failure_text(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const harness::CheckFailure& f) {
        return f.text();
    } catch (const std::exception& f) {
        return std::string("a step could not be carried out: ") + f.what();
    } catch (...) {
        return "an unknown exception";
    }
}

void replay(harness::CaseContext& context, const std::string& code) {
    const std::optional<std::size_t> opening = opening_part_of(code);
    HistoryOutcome ran;
    // RapidCheck replays a history by walking the path its shrinking took, running the history
    // at each turn; only the last run is the one reported.
    replay_history(
        [&] {
            support::CaseRecord::of(context).forget();
            ran = run_history(context, make_history(opening));
            // run_history has caught the failure, so it must be thrown again here for RapidCheck
            // to see the property fail.
            if (ran.failure) std::rethrow_exception(ran.failure);
        },
        code);
    report(ran, nullptr, code, "");
}

void run_for_the_record(harness::CaseContext& context, const GeneratedHistory& shortest,
                        const std::exception_ptr& found_failure, const std::string& code,
                        const std::string& how_found) {
    HistoryOutcome ran;
    // Stops at the first run that fails, so the outcome reported is that failure or, after three
    // passes, the third run.
    for (int i = 0; i < 3 && !ran.failure; ++i) {
        support::CaseRecord::of(context).forget();
        ran = run_history(context, shortest);
    }
    report(ran, found_failure, code, how_found);
}

}  // namespace kez_explore
