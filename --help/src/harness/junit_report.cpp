/*
 * Writes the results of a finished run to a stream as a JUnit XML report. It takes two passes over
 * the results: the first counts failures, errors and skips, because those totals are attributes of
 * opening tags that precede the cases, and the second writes one testcase element per result. The
 * small helpers format times and text, and caller-supplied strings go through xml_escape on their
 * way out. Nothing is kept between calls, and stream errors are not examined here, so they stay in
 * the stream's state for the caller.
 */
#include "harness/junit_report.hpp"

#include <cstdio>
#include <ctime>

#include "harness/report_text.hpp"
#include "harness/system.hpp"
#include "text/xml.hpp"

namespace harness {
namespace {

using text::xml_escape;

// Seconds with three decimals, so 1,234,567 ns becomes "0.001" and 1.5 s becomes "1.500".
std::string seconds_text(std::chrono::nanoseconds d) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f", std::chrono::duration<double>(d).count());
    return buffer;
}

// The literal Z is true only because the fields come from utc_calendar_time; local time here would
// mislabel the report. The epoch itself gives "1970-01-01T00:00:00Z".
std::string utc_timestamp(std::chrono::system_clock::time_point t) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    const std::tm utc = utc_calendar_time(seconds);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buffer;
}

// Without a newline, find returns npos and substr then yields the whole text.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

void write_property(std::ostream& out, const std::string& name, const std::string& value) {
    out << "      <property name=\"" << xml_escape(name) << "\" value=\"" << xml_escape(value)
        << "\"/>\n";
}

// Lines added to the case from outside while it ran (see CaseResult::notes).
void write_notes(std::ostream& out, const CaseResult& r) {
    // No notes means no element at all, rather than an empty system-err.
    if (r.notes.empty()) return;
    std::string text;
    for (const std::string& note : r.notes) text += note + "\n";
    out << "      <system-err>" << xml_escape(text) << "</system-err>\n";
}

}  // namespace

void write_junit(std::ostream& out, const JunitRun& run) {
    std::size_t failures = 0, errors = 0, skipped = 0;
    for (const CaseResult& r : run.results) {
        // Each comparison adds 0 or 1. Interrupted cases count as errors, matching the error
        // element written for them below: one passed, one failed check, one failed with an error,
        // one interrupted and one not run give tests 5, failures 1, errors 2, skipped 1.
        failures += r.outcome == Outcome::failed && r.failure_kind == FailureKind::check;
        errors += (r.outcome == Outcome::failed && r.failure_kind == FailureKind::error) ||
                  r.outcome == Outcome::interrupted;
        skipped += r.outcome == Outcome::not_run;
    }
    // Escaped once here and reused for both suite elements and every classname; escaping it again
    // would turn "&amp;" into "&amp;amp;".
    const std::string name = xml_escape(run.suite_name);
    const std::string time = seconds_text(run.wall_time);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<testsuites name=\"" << name << "\" tests=\"" << run.results.size() << "\" failures=\""
        << failures << "\" errors=\"" << errors << "\" time=\"" << time << "\">\n"
        << "  <testsuite name=\"" << name << "\" tests=\"" << run.results.size() << "\" failures=\""
        << failures << "\" errors=\"" << errors << "\" skipped=\"" << skipped << "\" time=\""
        << time << "\" timestamp=\"" << utc_timestamp(run.started) << "\" hostname=\""
        << xml_escape(run.hostname) << "\">\n";
    // An unnamed program under test leaves out the whole properties block.
    if (!run.under_test.name.empty()) {
        out << "    <properties>\n";
        write_property(out, run.under_test.name, run.under_test.value);
        out << "    </properties>\n";
    }
    for (const CaseResult& r : run.results) {
        // Repeated rounds run the same case again, so the round number keeps their names apart, as
        // in "drain (round 2)".
        const std::string case_name =
            run.repeating ? r.name + " (round " + std::to_string(r.round) + ")" : r.name;
        out << "    <testcase classname=\"" << name << "\" name=\"" << xml_escape(case_name)
            << "\" time=\"" << seconds_text(r.duration) << "\"";
        switch (r.outcome) {
            case Outcome::passed:
                // The testcase tag is still open at this point, so each branch must close it: with
                // "/>" when there is nothing inside, otherwise with ">" and a matching end tag.
                if (r.notes.empty()) {
                    out << "/>\n";
                } else {
                    out << ">\n";
                    write_notes(out, r);
                    out << "    </testcase>\n";
                }
                break;
            case Outcome::not_run:
                // For a case that did not run, failure_text holds the reason, and it goes into the
                // attribute whole.
                out << ">\n      <skipped message=\"" << xml_escape(r.failure_text)
                    << "\"/>\n    </testcase>\n";
                break;
            case Outcome::failed: {
                const bool check = r.failure_kind == FailureKind::check;
                const char* element = check ? "failure" : "error";
                std::string text = r.failure_text;
                if (r.failed_at) {
                    text +=
                        "\n  --> " + r.failed_at->file + ':' + std::to_string(r.failed_at->line);
                }
                out << ">\n      <" << element << " message=\""
                    << xml_escape(first_line(r.failure_text)) << "\" type=\""
                    << (check ? "check" : "error") << "\">" << xml_escape(text) << "</" << element
                    << ">\n";
                if (!r.record.empty()) {
                    out << "      <system-out>" << xml_escape(r.record) << "</system-out>\n";
                }
                write_notes(out, r);
                out << "    </testcase>\n";
                break;
            }
            case Outcome::interrupted:
                // Written as an error with its own type, so a reader can tell an interruption from
                // a case that failed by itself. No location is added here.
                out << ">\n      <error message=\"" << xml_escape(first_line(r.failure_text))
                    << "\" type=\"interrupted\">" << xml_escape(r.failure_text) << "</error>\n";
                if (!r.record.empty()) {
                    out << "      <system-out>" << xml_escape(r.record) << "</system-out>\n";
                }
                write_notes(out, r);
                out << "    </testcase>\n";
                break;
        }
    }
    out << "  </testsuite>\n</testsuites>\n";
}

}  // namespace harness
