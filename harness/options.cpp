#include "harness/options.hpp"

#include <CLI/CLI.hpp>
#include <map>

#include "harness/exit_status.hpp"

namespace harness {

ParsedCommandLine parse_command_line(const std::string& suite_name, int argc,
                                     const char* const* argv, std::ostream& out,
                                     std::ostream& err) {
    Options options;
    CLI::App app{"Runs the " + suite_name + " test cases.", suite_name};
    app.add_option("FILTER", options.filters,
                   "run only cases whose name contains any FILTER (all when none is given)");
    app.add_flag("--exact", options.exact, "a FILTER must equal the whole case name");
    app.add_option("--skip", options.skips,
                   "never run cases whose name contains PATTERN (repeatable)")
        ->option_text("PATTERN")
        ->allow_extra_args(false);
    app.add_flag("--list", options.list, "print the selected case names, one a line, and exit");
    app.add_option("--test-threads", options.test_threads,
                   "how many cases run at once (default: all selected cases)")
        ->option_text("N")
        ->check(CLI::PositiveNumber);
    app.add_option("--junit", options.junit_path, "also write a JUnit XML report to PATH")
        ->option_text("PATH");
    const std::map<std::string, ColorMode> colors{{"auto", ColorMode::auto_detect},
                                                  {"always", ColorMode::always},
                                                  {"never", ColorMode::never}};
    app.add_option("--color", options.color,
                   "colour the report: auto (on a terminal, outside CI), always or never")
        ->option_text("WHEN")
        ->transform(CLI::CheckedTransformer(colors, CLI::ignore_case));

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        out.flush();
        return {std::nullopt, out ? exit_success : exit_failure};
    } catch (const CLI::ParseError& e) {
        err << suite_name << ": " << e.what() << "\n\n" << app.help();
        err.flush();
        return {std::nullopt, exit_failure};
    }
    return {std::move(options), exit_success};
}

}  // namespace harness
