#include "harness/run.hpp"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string_view>

#include "exit_status.hpp"
#include "harness/console_report.hpp"
#include "harness/junit_file.hpp"
#include "harness/junit_report.hpp"
#include "harness/kept_sandbox.hpp"
#include "harness/scheduler.hpp"
#include "harness/shared_run.hpp"
#include "harness/status_line.hpp"
#include "harness/system.hpp"
#include "options.hpp"
#include "selection.hpp"
#include "text/lines.hpp"

namespace harness {
namespace {

bool use_color(const Options& options, const HostProgram& host) {
    switch (options.color) {
        case ColorMode::always:
            return true;
        case ColorMode::never:
            return false;
        case ColorMode::auto_detect:
            break;
    }
    return host.out_is_terminal && !host.in_ci && !host.no_color;
}

// Alone, the listing is the program's own; in a shared run each program prints its part of one
// listing: a heading over its names, or its entries of the one JSON array that the first program
// opens and the last one closes.
int list_cases(const std::string& suite_name, const Catalogue& catalogue,
               const std::vector<std::size_t>& selected, ListFormat format, const SharedRun& shared,
               std::ostream& out) {
    if (format == ListFormat::json) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const std::size_t i : selected) {
            list.push_back({{"name", catalogue[i].name},
                            {"program", suite_name},
                            {"file", catalogue[i].where.file},
                            {"line", catalogue[i].where.line}});
        }
        // The replace handler puts a substitute character where a name or path is not valid UTF-8;
        // by default dump would throw there and end the listing.
        const auto json_text = [](const nlohmann::ordered_json& json) {
            return json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        };
        if (shared.alone()) {
            out << json_text(list) << '\n';
        } else {
            if (shared.first()) out << '[';
            // The comma goes before an entry, not after it, since a program can't know whether a
            // later one will print more. It is needed at once if an earlier program has listed an
            // entry, and from the second entry on in any case.
            bool after_entry = shared.listed_before();
            for (const nlohmann::ordered_json& entry : list) {
                std::string lines = text::indented(json_text(entry), "  ");
                lines.pop_back();  // the line feed after the last line: a comma may come there
                out << (after_entry ? ",\n" : "\n") << lines;
                after_entry = true;
            }
            if (shared.last()) out << "\n]\n";
        }
    } else {
        const std::string indent = shared.alone() ? "" : "  ";
        if (!shared.alone()) out << suite_name << ":\n";
        for (const std::size_t i : selected) out << indent << catalogue[i].name << '\n';
    }
    out.flush();
    // Checked after the flush, so a listing cut short by a closed pipe or a full disk does not end
    // as a success.
    return out ? exit_success : exit_failure;
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// One line naming the filters, so a mistyped name in CI does not pass silently.
void report_empty_selection(const std::string& suite_name, const Options& options,
                            std::ostream& err) {
    // Without filters or skips nothing was mistyped: the catalogue itself is empty, and that is
    // not worth a message.
    if (options.filters.empty() && options.skips.empty()) return;
    std::string given;
    for (const std::string& f : options.filters) given += (given.empty() ? "" : " ") + quoted(f);
    if (options.exact && !options.filters.empty()) given += " --exact";
    for (const std::string& s : options.skips)
        given += (given.empty() ? "" : " ") + ("--skip " + quoted(s));
    err << suite_name << ": no case selected by " << given << '\n';
    err.flush();
}

void report_junit_problem(const std::string& suite_name, const std::string& path,
                          const std::string& why, std::ostream& err) {
    err << suite_name << ": cannot write the JUnit report to " << path << ": " << why << '\n';
    err.flush();
}

// The results in catalogue order, round by round, so two runs' reports compare line by line.
std::vector<CaseResult> in_catalogue_order(std::vector<CaseResult> results,
                                           const Catalogue& catalogue,
                                           const std::vector<std::size_t>& selected) {
    // Maps a name to its place among the selected cases. emplace keeps the first place if a name
    // occurs twice.
    std::map<std::string, std::size_t> position;
    for (std::size_t i = 0; i < selected.size(); ++i)
        position.emplace(catalogue[selected[i]].name, i);
    // The round is compared first, so the last case of round 1 comes before the first case of
    // round 2. Results with equal keys keep the order in which they finished.
    std::stable_sort(results.begin(), results.end(), [&](const CaseResult& a, const CaseResult& b) {
        return std::pair(a.round, position[a.name]) < std::pair(b.round, position[b.name]);
    });
    return results;
}

// An interrupted case counts here too, unlike in the exit status of run_harness, where a stop has
// a status of its own.
bool round_failed(const std::vector<CaseResult>& results) {
    return std::any_of(results.begin(), results.end(), [](const CaseResult& r) {
        return r.outcome == Outcome::failed || r.outcome == Outcome::interrupted;
    });
}

// The live status line (see status_line.hpp) for the length of a run: only on a terminal, outside
// CI, and not with --color never.
class StatusForRun {
  public:
    StatusForRun(const Options& options, const HostProgram& host) {
        detail::start_status(
            host.out, host.out_is_terminal && !host.in_ci && options.color != ColorMode::never);
    }
    ~StatusForRun() { detail::end_status(); }
    StatusForRun(const StatusForRun&) = delete;
    StatusForRun& operator=(const StatusForRun&) = delete;
};

// Sends what is written to a stream nowhere for as long as it lives (a quiet program in a shared
// run); the stream is left as it was afterwards.
class Silenced {
  public:
    // `nowhere_` is declared before `saved_` and so is already built when its address goes to the
    // stream; keep that order. A null `saved_` means nothing was swapped and the destructor has
    // nothing to restore.
    Silenced(std::ostream& stream, bool silence)
        : stream_(stream), saved_(silence ? stream.rdbuf(&nowhere_) : nullptr) {}
    ~Silenced() {
        if (saved_ != nullptr) stream_.rdbuf(saved_);
    }
    Silenced(const Silenced&) = delete;
    Silenced& operator=(const Silenced&) = delete;

  private:
    // Both overrides claim success, so the silenced stream stays good and the checks on it after a
    // flush don't turn a quiet program into a failed one.
    class Nowhere : public std::streambuf {
        int_type overflow(int_type c) override { return traits_type::not_eof(c); }
        std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
    };
    std::ostream& stream_;
    Nowhere nowhere_;
    std::streambuf* saved_;
};

int print_option_names(const ProgramOptions& program_options, std::ostream& out) {
    for (const ProgramOption& option : program_options) out << option.name << '\n';
    out.flush();
    return out ? exit_success : exit_failure;
}

// A report that cannot be written fails the run before any case, not after all of them.
std::optional<JunitFile> prepare_junit_file(const std::string& suite_name, const std::string& path,
                                            std::ostream& err) {
    std::string why;
    std::optional<JunitFile> file = JunitFile::prepare(path, why);
    if (!file) report_junit_problem(suite_name, path, why, err);
    return file;
}

void warn_before_run(const std::string& suite_name, const HostProgram& host) {
    if (!host.before_run) return;
    const std::string warning = host.before_run();
    if (warning.empty()) return;
    host.err << suite_name << ": " << warning << '\n';
    host.err.flush();
}

// A run once its cases are selected: what it runs, with which options, for which program.
struct RunPlan {
    const std::string& suite_name;
    const Catalogue& catalogue;
    const std::vector<std::size_t>& selected;
    const Options& options;
    const HostProgram& host;
    const UnderTest& under_test;

    bool repeating() const { return options.rounds > 1 || options.until_failure; }
};

// What the rounds of a run leave for the reports.
struct RoundsRun {
    std::vector<CaseResult> results;  // round by round, each in the order its cases finished
    std::chrono::system_clock::time_point started_at;
    std::chrono::steady_clock::time_point started;
    std::optional<StopRequest> stop;  // the request that ended the run early, if one did
};

SchedulerEvents events_for(const Options& options, const HostProgram& host, ConsoleReport& report) {
    SchedulerEvents events;
    events.case_finished = [&report](const CaseResult& r) {
        const detail::StatusPause paused;
        report.case_finished(r);
    };
    events.still_running = [&report](const std::string& name, std::chrono::seconds elapsed,
                                     const std::string& waiting_on) {
        const detail::StatusPause paused;
        report.still_running(name, elapsed, waiting_on);
    };
    events.slow_after = host.slow_after;
    events.stop = host.stop;
    events.fail_fast = options.fail_fast;
    events.keep_sandbox = options.keep_sandbox;
    return events;
}

// Runs the selection round after round, with the live status line, until the rounds asked for
// are done, a round fails that ends the run, or a stop is requested.
RoundsRun run_rounds(const RunPlan& plan, ConsoleReport& report) {
    const Options& options = plan.options;
    // Cases spend their time waiting on child processes, not on a core, so by default every
    // selected case starts at once.
    const std::size_t parallel = options.test_threads > 0
                                     ? options.test_threads
                                     : std::max<std::size_t>(plan.selected.size(), 1);
    RoundsRun run{{}, std::chrono::system_clock::now(), std::chrono::steady_clock::now(), {}};
    report.started(plan.selected.size());
    const StatusForRun status_line(options, plan.host);
    SchedulerEvents events = events_for(options, plan.host, report);
    for (std::size_t round = 1; options.until_failure || round <= options.rounds; ++round) {
        if (plan.repeating()) report.round_started(round);
        events.round = round;
        std::vector<CaseResult> round_results =
            run_cases(plan.catalogue, plan.selected, parallel, events);
        const bool failed = round_failed(round_results);
        run.results.insert(run.results.end(), std::make_move_iterator(round_results.begin()),
                           std::make_move_iterator(round_results.end()));
        if (plan.host.stop != nullptr && plan.host.stop->stop_requested()) break;
        if (failed && (options.until_failure || options.fail_fast)) break;
        if (plan.selected.empty()) break;  // nothing to repeat
    }
    if (plan.host.stop != nullptr) run.stop = plan.host.stop->requested();
    return run;
}

// The console's failure blocks and summary, then the JUnit report when one was asked for; returns
// the run's exit status.
int write_reports(const RunPlan& plan, ConsoleReport& report, const RoundsRun& run,
                  std::optional<JunitFile>& junit_file) {
    if (run.stop) report.stopped(*run.stop);
    report.finished(run.results);
    bool written = static_cast<bool>(plan.host.out.flush());
    if (junit_file) {
        const JunitRun junit{plan.suite_name,
                             in_catalogue_order(run.results, plan.catalogue, plan.selected),
                             std::chrono::steady_clock::now() - run.started,
                             run.started_at,
                             plan.host.hostname.empty() ? host_name() : plan.host.hostname,
                             plan.under_test,
                             plan.repeating()};
        std::ostringstream document;
        write_junit(document, junit);
        std::string why;
        if (!junit_file->commit(document.str(), why)) {
            report_junit_problem(plan.suite_name, junit_file->path(), why, plan.host.err);
            written = false;
        }
    }
    if (run.stop) return 128 + run.stop->signal;
    const bool any_failed =
        std::any_of(run.results.begin(), run.results.end(),
                    [](const CaseResult& r) { return r.outcome == Outcome::failed; });
    return any_failed || !written ? exit_failure : exit_success;
}

}  // namespace

// NO_COLOR counts as soon as it is set, even to an empty value; TERM counts only if it is exactly
// "dumb".
bool no_color_requested(const char* no_color, const char* term) {
    return no_color != nullptr || (term != nullptr && std::string_view(term) == "dumb");
}

int run_harness(const std::string& suite_name, const Catalogue& catalogue, int argc,
                const char* const* argv, HostProgram host, const UnderTest& under_test,
                const ProgramOptions& program_options) {
    const SharedRun shared = SharedRun::from_environment(suite_name, host.environment);
    ParsedCommandLine parsed = parse_command_line(
        {suite_name, under_test, program_options, host.environment, host.version, shared.options()},
        argc, argv, host.out, host.err);
    if (!parsed.options) return parsed.exit_status;
    const Options& options = *parsed.options;
    if (options.print_option_names) return print_option_names(program_options, host.out);

    const std::vector<std::size_t> selected = select_cases(catalogue, options);
    if (options.probe_selection) return selected.empty() ? 1 : exit_success;
    // A quiet program still runs, so that a JUnit report asked for is written (with no case in
    // it), and still prints its part of a JSON listing, which holds no entry.
    const bool quiet = shared.quiet(selected.empty());
    const Silenced quiet_err(host.err, quiet);
    const Silenced quiet_out(host.out,
                             quiet && !(options.list && options.list_format == ListFormat::json));
    if (selected.empty()) report_empty_selection(suite_name, options, host.err);
    if (options.list) {
        return list_cases(suite_name, catalogue, selected, options.list_format, shared, host.out);
    }

    std::optional<JunitFile> junit_file;
    if (options.junit_path) {
        junit_file =
            prepare_junit_file(suite_name, shared.junit_path(*options.junit_path), host.err);
        if (!junit_file) return exit_failure;
    }
    warn_before_run(suite_name, host);
    const RunPlan plan{suite_name, catalogue, selected, options, host, under_test};
    ConsoleReport report(host.out, suite_name, use_color(options, host), under_test);
    if (plan.repeating()) report.repeating(options.until_failure ? 0 : options.rounds);
    report.name_slowest_from(host.slowest_from);

    const RoundsRun run = run_rounds(plan, report);
    return write_reports(plan, report, run, junit_file);
}

int run_harness_main(const std::string& suite_name, const Catalogue& catalogue, int argc,
                     const char* const* argv, StopSource* stop, const UnderTest& under_test,
                     std::function<std::string()> before_run, const ProgramOptions& program_options,
                     const std::string& version) {
    use_binary_standard_streams();
    HostProgram host{std::cout, std::cerr, stdout_is_terminal(), std::getenv("CI") != nullptr};
    host.no_color = no_color_requested(std::getenv("NO_COLOR"), std::getenv("TERM"));
    host.stop = stop;
    host.before_run = std::move(before_run);
    host.environment = [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
    host.version = version;
    const int status =
        run_harness(suite_name, catalogue, argc, argv, host, under_test, program_options);
    if (stop != nullptr && stop->cases_abandoned()) {
        // Abandoned cases still run on their threads: leave before anything they use is torn down.
        std::cout.flush();
        std::cerr.flush();
        std::_Exit(status);
    }
    return status;
}

}  // namespace harness
