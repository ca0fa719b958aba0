#include "options.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>

#include "exit_status.hpp"

namespace harness {
namespace {

// An argument the parser refused, worded for the person who typed it.
class Rejected : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::size_t parse_test_threads(const std::string& text) {
    std::size_t n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (error == std::errc::result_out_of_range && !text.empty() && text[0] != '-') {
        throw Rejected("--test-threads: N is too large (" + text + ")");
    }
    if (error != std::errc() || end != text.data() + text.size()) {
        throw Rejected("--test-threads: N must be a whole number of at least 1, got '" + text +
                       "'");
    }
    if (n == 0) throw Rejected("--test-threads: N must be at least 1");
    return n;
}

ColorMode parse_color(const std::string& text) {
    std::string word = text;
    std::transform(word.begin(), word.end(), word.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (word == "auto") return ColorMode::auto_detect;
    if (word == "always") return ColorMode::always;
    if (word == "never") return ColorMode::never;
    throw Rejected("--color: WHEN must be auto, always or never, got '" + text + "'");
}

// CLI11's own texts name its internals; these are the few errors left once the values above are
// checked here.
std::string reason(const CLI::ParseError& e) {
    const std::string what = e.what();
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
        return "unknown option " + what.substr(what.find(": ") + 2);
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
        return what.substr(0, what.find(':')) + " needs a value";
    }
    return what;
}

}  // namespace

ParsedCommandLine parse_command_line(const std::string& suite_name, int argc,
                                     const char* const* argv, std::ostream& out, std::ostream& err,
                                     const UnderTest& under_test,
                                     const ProgramOptions& program_options) {
    Options options;
    std::string description = "Runs the " + suite_name + " test cases";
    if (!under_test.name.empty()) {
        description += ".\n" + under_test.name + " under test: " + under_test.value;
    }
    CLI::App app{description, suite_name};
    app.add_option("FILTER", options.filters,
                   "run only cases whose name contains any FILTER (all when none is given)");
    app.add_flag("--exact", options.exact, "a FILTER must equal the whole case name");
    app.add_option("--skip", options.skips,
                   "never run cases whose name contains PATTERN (repeatable)")
        ->option_text("PATTERN")
        ->allow_extra_args(false);
    app.add_flag("--list", options.list, "print the selected case names, one a line, and exit");
    std::string test_threads, color;
    app.add_option("--test-threads", test_threads,
                   "how many cases run at once, at least 1 (default: all selected cases)")
        ->option_text("N");
    app.add_option("--junit", options.junit_path, "also write a JUnit XML report to PATH")
        ->option_text("PATH");
    app.add_option("--color", color,
                   "colour the report: auto (on a terminal, outside CI, without NO_COLOR or "
                   "TERM=dumb), always or never")
        ->option_text("WHEN");
    std::vector<std::string> program_values(program_options.size());
    for (std::size_t i = 0; i < program_options.size(); ++i) {
        const ProgramOption& option = program_options[i];
        app.add_option(option.name, program_values[i], option.description)
            ->option_text(option.value_name);
    }

    const auto reject = [&](const std::string& why) {
        err << suite_name << ": " << why << "\nRun '" << suite_name
            << " --help' to see the options.\n";
        err.flush();
        return ParsedCommandLine{std::nullopt, exit_failure};
    };
    try {
        app.parse(argc, argv);
        if (app.count("--test-threads") > 0)
            options.test_threads = parse_test_threads(test_threads);
        if (app.count("--color") > 0) options.color = parse_color(color);
        for (std::size_t i = 0; i < program_options.size(); ++i) {
            if (app.count(program_options[i].name) == 0) continue;
            try {
                program_options[i].accept(program_values[i]);
            } catch (const std::invalid_argument& e) {
                throw Rejected(program_options[i].name + ": " + e.what());
            }
        }
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        out.flush();
        return {std::nullopt, out ? exit_success : exit_failure};
    } catch (const CLI::ParseError& e) {
        return reject(reason(e));
    } catch (const Rejected& e) {
        return reject(e.what());
    }
    return {std::move(options), exit_success};
}

}  // namespace harness
