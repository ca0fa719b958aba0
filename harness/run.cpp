#include "harness/run.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string_view>

#include "exit_status.hpp"
#include "harness/console_report.hpp"
#include "harness/junit_report.hpp"
#include "harness/scheduler.hpp"
#include "harness/system.hpp"
#include "options.hpp"
#include "selection.hpp"

namespace harness {
namespace {

bool use_color(const Options& options, const Console& console) {
    switch (options.color) {
        case ColorMode::always:
            return true;
        case ColorMode::never:
            return false;
        case ColorMode::auto_detect:
            break;
    }
    return console.out_is_terminal && !console.in_ci && !console.no_color;
}

int list_cases(const Catalogue& catalogue, const std::vector<std::size_t>& selected,
               std::ostream& out) {
    for (const std::size_t i : selected) out << catalogue[i].name << '\n';
    out.flush();
    return out ? exit_success : exit_failure;
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// One line naming the filters, so a mistyped name in CI does not pass silently.
void report_empty_selection(const std::string& suite_name, const Options& options,
                            std::ostream& err) {
    if (options.filters.empty() && options.skips.empty()) return;
    std::string given;
    for (const std::string& f : options.filters) given += (given.empty() ? "" : " ") + quoted(f);
    if (options.exact && !options.filters.empty()) given += " --exact";
    for (const std::string& s : options.skips)
        given += (given.empty() ? "" : " ") + ("--skip " + quoted(s));
    err << suite_name << ": no case selected by " << given << '\n';
    err.flush();
}

bool write_junit_file(const std::string& path, const JunitRun& run, std::ostream& err) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (file) {
        write_junit(file, run);
        file.close();
    }
    if (!file) {
        err << "error: could not write the JUnit report to " << path << '\n';
        return false;
    }
    return true;
}

}  // namespace

bool no_color_requested(const char* no_color, const char* term) {
    return no_color != nullptr || (term != nullptr && std::string_view(term) == "dumb");
}

int run_harness(const std::string& suite_name, const Catalogue& catalogue, int argc,
                const char* const* argv, Console console, const UnderTest& under_test,
                const ProgramOptions& program_options) {
    const ParsedCommandLine parsed = parse_command_line(suite_name, argc, argv, console.out,
                                                        console.err, under_test, program_options);
    if (!parsed.options) return parsed.exit_status;
    const Options& options = *parsed.options;

    const std::vector<std::size_t> selected = select_cases(catalogue, options);
    if (selected.empty()) report_empty_selection(suite_name, options, console.err);
    if (options.list) return list_cases(catalogue, selected, console.out);
    if (console.before_run) {
        const std::string warning = console.before_run();
        if (!warning.empty()) {
            console.err << suite_name << ": " << warning << '\n';
            console.err.flush();
        }
    }

    // Cases spend their time waiting on child processes, not on a core, so by default every
    // selected case starts at once.
    const std::size_t parallel =
        options.test_threads > 0 ? options.test_threads : std::max<std::size_t>(selected.size(), 1);

    ConsoleReport report(console.out, suite_name, use_color(options, console), under_test);
    const auto started_at = std::chrono::system_clock::now();
    const auto started = std::chrono::steady_clock::now();
    report.started(selected.size());
    SchedulerEvents events;
    events.case_finished = [&](const CaseResult& r) { report.case_finished(r); };
    events.still_running = [&](const std::string& name, std::chrono::seconds elapsed,
                               const std::string& waiting_on) {
        report.still_running(name, elapsed, waiting_on);
    };
    events.slow_after = console.slow_after;
    events.stop = console.stop;
    const std::vector<CaseResult> results = run_cases(catalogue, selected, parallel, events);
    const std::optional<StopRequest> stop =
        console.stop != nullptr ? console.stop->requested() : std::nullopt;
    if (stop) report.stopped(*stop);
    report.finished(results);

    bool any_failed = false;
    for (const CaseResult& r : results) any_failed |= r.outcome == Outcome::failed;
    bool written = static_cast<bool>(console.out.flush());
    if (options.junit_path) {
        const JunitRun run{suite_name,
                           results,
                           std::chrono::steady_clock::now() - started,
                           started_at,
                           console.hostname.empty() ? host_name() : console.hostname,
                           under_test};
        written &= write_junit_file(*options.junit_path, run, console.err);
    }
    if (stop) return 128 + stop->signal;
    return any_failed || !written ? exit_failure : exit_success;
}

int run_harness_main(const std::string& suite_name, const Catalogue& catalogue, int argc,
                     const char* const* argv, StopSource* stop, const UnderTest& under_test,
                     std::function<std::string()> before_run,
                     const ProgramOptions& program_options) {
    use_binary_standard_streams();
    Console console{std::cout, std::cerr, stdout_is_terminal(), std::getenv("CI") != nullptr};
    console.no_color = no_color_requested(std::getenv("NO_COLOR"), std::getenv("TERM"));
    console.stop = stop;
    console.before_run = std::move(before_run);
    const int status =
        run_harness(suite_name, catalogue, argc, argv, console, under_test, program_options);
    if (stop != nullptr && stop->cases_abandoned()) {
        // Abandoned cases still run on their threads: leave before anything they use is torn down.
        std::cout.flush();
        std::cerr.flush();
        std::_Exit(status);
    }
    return status;
}

}  // namespace harness
