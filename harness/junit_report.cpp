#include "harness/junit_report.hpp"

#include <cstdio>
#include <ctime>

#include "harness/system.hpp"

namespace harness {
namespace {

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

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace

std::string xml_escape(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&apos;";
                break;
            case '\t':
            case '\n':
            case '\r':
                escaped += c;
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    escaped += "\xEF\xBF\xBD";
                } else {
                    escaped += c;
                }
        }
    }
    return escaped;
}

void write_junit(std::ostream& out, const JunitRun& run) {
    std::size_t failures = 0, errors = 0, skipped = 0;
    for (const CaseResult& r : run.results) {
        failures += r.outcome == Outcome::failed;
        errors += r.outcome == Outcome::interrupted;
        skipped += r.outcome == Outcome::ignored;
    }
    const std::string name = xml_escape(run.suite_name);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<testsuites name=\"" << name << "\" tests=\"" << run.results.size() << "\" failures=\""
        << failures << "\" errors=\"" << errors << "\" skipped=\"" << skipped << "\" time=\""
        << seconds_text(run.wall_time) << "\">\n"
        << "  <testsuite name=\"" << name << "\" tests=\"" << run.results.size() << "\" failures=\""
        << failures << "\" errors=\"" << errors << "\" skipped=\"" << skipped << "\" time=\""
        << seconds_text(run.wall_time) << "\" timestamp=\"" << utc_timestamp(run.started)
        << "\">\n";
    for (const CaseResult& r : run.results) {
        out << "    <testcase classname=\"" << name << "\" name=\"" << xml_escape(r.name)
            << "\" time=\"" << seconds_text(r.duration) << "\"";
        switch (r.outcome) {
            case Outcome::passed:
                out << "/>\n";
                break;
            case Outcome::ignored:
                out << ">\n      <skipped/>\n    </testcase>\n";
                break;
            case Outcome::failed:
                out << ">\n      <failure message=\"" << xml_escape(first_line(r.failure_text))
                    << "\" type=\"check\">" << xml_escape(r.failure_text)
                    << "</failure>\n    </testcase>\n";
                break;
            case Outcome::interrupted:
                out << ">\n      <error message=\"" << xml_escape(first_line(r.failure_text))
                    << "\" type=\"interrupted\">" << xml_escape(r.failure_text)
                    << "</error>\n    </testcase>\n";
                break;
        }
    }
    out << "  </testsuite>\n</testsuites>\n";
}

}  // namespace harness
