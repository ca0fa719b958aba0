#include "harness/junit_report.hpp"

#include <cstdio>
#include <ctime>

#include "harness/system.hpp"

namespace harness {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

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

// The code point of the well-formed UTF-8 sequence at `at` and its length, or length 0 when the
// bytes there are not one (overlong forms, surrogates and values above U+10FFFF included).
struct Decoded {
    char32_t code_point;
    std::size_t length;
};
Decoded decode_at(std::string_view s, std::size_t at) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[at + k]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t value = 0, minimum = 0;
    if (lead < 0x80) return {lead, 1};
    if (lead >= 0xC2 && lead <= 0xDF) length = 2, value = lead & 0x1F, minimum = 0x80;
    if (lead >= 0xE0 && lead <= 0xEF) length = 3, value = lead & 0x0F, minimum = 0x800;
    if (lead >= 0xF0 && lead <= 0xF4) length = 4, value = lead & 0x07, minimum = 0x10000;
    if (length == 0 || at + length > s.size()) return {0, 0};
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xC0) != 0x80) return {0, 0};
        value = (value << 6) | (byte(k) & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {0, 0};
    return {value, length};
}

// XML 1.0's Char production.
bool xml_char(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

void write_property(std::ostream& out, const std::string& name, const std::string& value) {
    out << "      <property name=\"" << xml_escape(name) << "\" value=\"" << xml_escape(value)
        << "\"/>\n";
}

}  // namespace

std::string xml_escape(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const Decoded d = decode_at(text, i);
        if (d.length == 0 || !xml_char(d.code_point)) {
            escaped += replacement;
            i += d.length == 0 ? 1 : d.length;
            continue;
        }
        switch (d.code_point) {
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
            default:
                escaped.append(text, i, d.length);
        }
        i += d.length;
    }
    return escaped;
}

void write_junit(std::ostream& out, const JunitRun& run) {
    std::size_t failures = 0, errors = 0, skipped = 0;
    for (const CaseResult& r : run.results) {
        failures += r.outcome == Outcome::failed && r.failure_kind == FailureKind::check;
        errors += (r.outcome == Outcome::failed && r.failure_kind == FailureKind::error) ||
                  r.outcome == Outcome::interrupted;
        skipped += r.outcome == Outcome::ignored || r.outcome == Outcome::not_run;
    }
    const std::string name = xml_escape(run.suite_name);
    const std::string time = seconds_text(run.wall_time);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<testsuites name=\"" << name << "\" tests=\"" << run.results.size() << "\" failures=\""
        << failures << "\" errors=\"" << errors << "\" time=\"" << time << "\">\n"
        << "  <testsuite name=\"" << name << "\" tests=\"" << run.results.size() << "\" failures=\""
        << failures << "\" errors=\"" << errors << "\" skipped=\"" << skipped << "\" time=\""
        << time << "\" timestamp=\"" << utc_timestamp(run.started) << "\" hostname=\""
        << xml_escape(run.hostname) << "\">\n";
    if (!run.under_test.name.empty()) {
        out << "    <properties>\n";
        write_property(out, run.under_test.name, run.under_test.value);
        out << "    </properties>\n";
    }
    for (const CaseResult& r : run.results) {
        const std::string case_name =
            run.repeating ? r.name + " (round " + std::to_string(r.round) + ")" : r.name;
        out << "    <testcase classname=\"" << name << "\" name=\"" << xml_escape(case_name)
            << "\" time=\"" << seconds_text(r.duration) << "\"";
        switch (r.outcome) {
            case Outcome::passed:
                out << "/>\n";
                break;
            case Outcome::ignored:
                out << ">\n      <skipped/>\n    </testcase>\n";
                break;
            case Outcome::not_run:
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
                if (!r.captured_output.empty()) {
                    out << "      <system-out>" << xml_escape(r.captured_output)
                        << "</system-out>\n";
                }
                out << "    </testcase>\n";
                break;
            }
            case Outcome::interrupted:
                out << ">\n      <error message=\"" << xml_escape(first_line(r.failure_text))
                    << "\" type=\"interrupted\">" << xml_escape(r.failure_text) << "</error>\n";
                if (!r.captured_output.empty()) {
                    out << "      <system-out>" << xml_escape(r.captured_output)
                        << "</system-out>\n";
                }
                out << "    </testcase>\n";
                break;
        }
    }
    out << "  </testsuite>\n</testsuites>\n";
}

}  // namespace harness
