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

long long whole_milliseconds(std::chrono::nanoseconds d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace

std::string ConsoleReport::paint(const char* ansi_color, const std::string& text) const {
    if (!color_) return text;
    return ansi_color + text + "\x1b[0m";
}

void ConsoleReport::started(std::size_t case_count) {
    out_ << "running " << case_count << (case_count == 1 ? " case" : " cases");
    if (!under_test_.name.empty()) {
        out_ << "; " << under_test_.name << " under test: " << under_test_.value;
    }
    out_ << '\n';
    out_.flush();
}

void ConsoleReport::case_finished(const CaseResult& result) {
    switch (result.outcome) {
        case Outcome::passed:
            out_ << paint(green, "ok") << "      " << result.name << " ("
                 << whole_milliseconds(result.duration) << " ms)\n";
            break;
        case Outcome::failed:
            out_ << paint(red, "FAILED") << "  " << result.name << " ("
                 << whole_milliseconds(result.duration) << " ms)\n";
            break;
        case Outcome::ignored:
            out_ << paint(yellow, "ignored") << ' ' << result.name << '\n';
            break;
        case Outcome::interrupted:
            out_ << paint(yellow, "INTERRUPTED") << ' ' << result.name << " ("
                 << whole_milliseconds(result.duration) << " ms)\n";
            break;
    }
    for (const std::string& note : result.notes) out_ << "        note: " << note << '\n';
    out_.flush();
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
    std::size_t passed = 0, failed = 0;
    bool header_written = false;
    for (const CaseResult& r : results) {
        if (r.outcome == Outcome::passed) ++passed;
        if (r.outcome != Outcome::failed && r.outcome != Outcome::interrupted) continue;
        failed += r.outcome == Outcome::failed;
        if (!header_written) {
            out_ << "\nfailures:\n";
            header_written = true;
        }
        // Failure texts and captured output carry what the code under test wrote, which must not
        // steer the terminal (clear the screen, print a fake summary).
        out_ << "\n---- " << r.name << " ----\n" << terminal_text(r.failure_text) << '\n';
        if (r.failed_at) out_ << "  --> " << r.failed_at->file << ':' << r.failed_at->line << '\n';
        if (!r.captured_output.empty()) {
            out_ << "\ncaptured output:\n";
            out_ << text::indented(terminal_text(r.captured_output), "  ", text::EmptyLines::bare);
        }
    }
    out_ << '\n' << suite_name_ << ": " << passed << " passed, " << failed << " failed\n";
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
