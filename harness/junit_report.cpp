/*
 * Turns a finished run into a JUnit XML document. write_junit first tallies the results, because
 * the totals are attributes of the enclosing elements and go out before the first case, then hands
 * the results one by one to write_testcase. Both sort outcomes by the same rule: a failed check is
 * a failure, another exception or an interruption an error, and a case that did not run is
 * skipped. A change to that rule must be made in counts_of and problem_of alike, or the totals
 * will disagree with the elements.
 */
#include "harness/junit_report.hpp"

#include <cstdio>
#include <ctime>

#include "harness/system.hpp"
#include "text/xml_writer.hpp"

namespace harness {
namespace {

using text::XmlWriter;

// Seconds rounded to three decimals: 1,234,567,890 ns becomes "1.235".
std::string seconds_text(std::chrono::nanoseconds d) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f", std::chrono::duration<double>(d).count());
    return buffer;
}

std::string utc_timestamp(std::chrono::system_clock::time_point t) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    const std::tm utc = utc_calendar_time(seconds);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buffer;
}

// Without a line feed, find returns npos and substr yields the whole text.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

struct Counts {
    std::size_t failures = 0, errors = 0, skipped = 0;
};

// The comparisons add 0 or 1. A result raises at most one counter, and a passed one raises none.
// failure_kind is looked at only for failed results, so an interrupted case whose body ended in a
// failed check still counts as an error.
Counts counts_of(const std::vector<CaseResult>& results) {
    Counts counts;
    for (const CaseResult& r : results) {
        counts.failures += r.outcome == Outcome::failed && r.failure_kind == FailureKind::check;
        counts.errors += (r.outcome == Outcome::failed && r.failure_kind == FailureKind::error) ||
                         r.outcome == Outcome::interrupted;
        counts.skipped += r.outcome == Outcome::not_run;
    }
    return counts;
}

// How a case that did not pass says why: the element, its type and its text. A failed check
// names its place in the text; an interrupted case is an error whatever ended it.
struct Problem {
    const char* element;
    const char* type;
    std::string text;
};

// Meant for failed and interrupted results only; a passed one would come out as a failure or an
// error.
Problem problem_of(const CaseResult& r) {
    if (r.outcome == Outcome::interrupted) return {"error", "interrupted", r.failure_text};
    const bool check = r.failure_kind == FailureKind::check;
    std::string text = r.failure_text;
    if (r.failed_at)
        text += "\n  --> " + r.failed_at->file + ':' + std::to_string(r.failed_at->line);
    return {check ? "failure" : "error", check ? "check" : "error", std::move(text)};
}

void write_testcase(XmlWriter& xml, const JunitRun& run, const CaseResult& r) {
    // Kept in a variable so that the element object outlives the child elements written below it.
    auto testcase = xml.element("testcase");
    testcase.attribute("classname", run.suite_name)
        .attribute("name",
                   run.repeating ? r.name + " (round " + std::to_string(r.round) + ")" : r.name)
        .attribute("time", seconds_text(r.duration));
    // A case that did not run has its reason in failure_text; it gets no other child element.
    if (r.outcome == Outcome::not_run) {
        xml.element("skipped").attribute("message", r.failure_text);
        return;
    }
    if (r.outcome == Outcome::failed || r.outcome == Outcome::interrupted) {
        const Problem problem = problem_of(r);
        // The message is a one-line summary taken from failure_text itself; the element's text
        // repeats it in full, with the place of a failed check added by problem_of.
        xml.element(problem.element)
            .attribute("message", first_line(r.failure_text))
            .attribute("type", problem.type)
            .text(problem.text);
        if (!r.record.empty()) xml.element("system-out").text(r.record);
    }
    // Lines added to the case from outside while it ran (see CaseResult::notes).
    if (!r.notes.empty()) {
        std::string notes;
        for (const std::string& note : r.notes) notes += note + "\n";
        xml.element("system-err").text(notes);
    }
}

}  // namespace

void write_junit(std::ostream& out, const JunitRun& run) {
    const Counts counts = counts_of(run.results);
    const std::string time = seconds_text(run.wall_time);
    XmlWriter xml(out);
    // Both outer elements stay in scope until the function returns, around the cases, and are
    // destroyed in reverse order, the inner one first.
    auto testsuites = xml.element("testsuites");
    testsuites.attribute("name", run.suite_name)
        .attribute("tests", run.results.size())
        .attribute("failures", counts.failures)
        .attribute("errors", counts.errors)
        .attribute("time", time);
    auto testsuite = xml.element("testsuite");
    testsuite.attribute("name", run.suite_name)
        .attribute("tests", run.results.size())
        .attribute("failures", counts.failures)
        .attribute("errors", counts.errors)
        .attribute("skipped", counts.skipped)
        .attribute("time", time)
        .attribute("timestamp", utc_timestamp(run.started))
        .attribute("hostname", run.hostname)
        .end_start_tag();
    // The inner block ends the life of properties before the first case is written, so the cases
    // do not fall within it.
    if (!run.under_test.name.empty()) {
        auto properties = xml.element("properties");
        xml.element("property")
            .attribute("name", run.under_test.name)
            .attribute("value", run.under_test.value);
    }
    for (const CaseResult& r : run.results) write_testcase(xml, run, r);
}

}  // namespace harness
