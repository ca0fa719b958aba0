#include "options.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>

#include "exit_status.hpp"

namespace harness {
namespace {

// An argument the parser refused, worded for the person who typed it.
class Rejected : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::size_t parse_count(const std::string& option, const std::string& text,
                        const std::string& or_else = "") {
    std::size_t n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (error == std::errc::result_out_of_range && !text.empty() && text[0] != '-') {
        throw Rejected(option + ": N is too large (" + text + ")");
    }
    if (error != std::errc() || end != text.data() + text.size()) {
        throw Rejected(option + ": N must be a whole number of at least 1" + or_else + ", got '" +
                       text + "'");
    }
    if (n == 0) throw Rejected(option + ": N must be at least 1");
    return n;
}

std::string lower_case(std::string word) {
    std::transform(word.begin(), word.end(), word.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return word;
}

KeepSandbox parse_keep_sandbox(const std::string& text) {
    const std::string word = lower_case(text);
    if (word == "none") return KeepSandbox::none;
    if (word == "failed") return KeepSandbox::failed;
    if (word == "all") return KeepSandbox::all;
    throw Rejected("--keep-sandbox: WHICH must be failed, all or none, got '" + text + "'");
}

ListFormat parse_list_format(const std::string& text) {
    const std::string word = lower_case(text);
    if (word == "text") return ListFormat::text;
    if (word == "json") return ListFormat::json;
    throw Rejected("--format: FORMAT must be text or json, got '" + text + "'");
}

ColorMode parse_color(const std::string& text) {
    const std::string word = lower_case(text);
    if (word == "auto") return ColorMode::auto_detect;
    if (word == "always") return ColorMode::always;
    if (word == "never") return ColorMode::never;
    throw Rejected("--color: WHEN must be auto, always or never, got '" + text + "'");
}

// How often the option `name` (say "--junit") was written, as "--junit PATH" or "--junit=PATH".
std::size_t times_given(const std::string& name, int argc, const char* const* argv) {
    std::size_t n = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") break;
        n += arg == name || arg.starts_with(name + "=");
    }
    return n;
}

// CLI11's own texts name its internals; these are the few errors left once the values above are
// checked here.
std::string reason(const CLI::ParseError& e, int argc, const char* const* argv) {
    const std::string what = e.what();
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
        return "unknown option " + what.substr(what.find(": ") + 2);
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
        const std::string option = what.substr(0, what.find(':'));
        const std::size_t given = times_given(option, argc, argv);
        if (given > 1) {
            return option + " was given " + std::to_string(given) + " times; give it once";
        }
        return option + " needs a value";
    }
    return what;
}

}  // namespace

ParsedCommandLine parse_command_line(const std::string& suite_name, int argc,
                                     const char* const* argv, std::ostream& out, std::ostream& err,
                                     const UnderTest& under_test,
                                     const ProgramOptions& program_options,
                                     const EnvironmentLookup& environment,
                                     const std::string& version,
                                     const std::vector<std::string>& other_options) {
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
    std::string test_threads, color, repeat, keep_sandbox, list_format;
    app.add_option("--format", list_format,
                   "with --list: text (the names, one a line) or json (name, program, file, line)")
        ->option_text("FORMAT");
    app.add_option("--test-threads", test_threads,
                   "how many cases run at once, at least 1 (default: all selected cases)")
        ->option_text("N");
    app.add_option("--junit", options.junit_path, "also write a JUnit XML report to PATH")
        ->option_text("PATH");
    app.add_flag("--fail-fast", options.fail_fast,
                 "start no case after the first failure; the rest are reported as not run");
    app.add_option("--repeat", repeat,
                   "run the selected cases N times, each round with fresh cases, or until a "
                   "round fails (until-failure)")
        ->option_text("N|until-failure");
    app.add_option("--keep-sandbox", keep_sandbox,
                   "keep the sandboxes of failed cases, of all cases, or of none (default) and "
                   "name them in the report")
        ->option_text("failed|all|none");
    app.add_option("--color", color,
                   "colour the report: auto (on a terminal, outside CI, without NO_COLOR or "
                   "TERM=dumb), always or never")
        ->option_text("WHEN");
    std::vector<std::string> program_values(program_options.size());
    for (std::size_t i = 0; i < program_options.size(); ++i) {
        const ProgramOption& option = program_options[i];
        std::string description = option.description;
        if (!option.environment.empty()) description += " (or set " + option.environment + ")";
        app.add_option(option.name, program_values[i], description)->option_text(option.value_name);
    }
    app.add_flag("--suite-option-names", options.print_option_names)->group("");
    app.add_flag("--suite-selects", options.probe_selection)->group("");
    // Sized once, so each option's place stays where CLI11 writes it.
    std::vector<std::string> ignored_values(other_options.size());
    for (std::size_t i = 0; i < other_options.size(); ++i) {
        const std::string& name = other_options[i];
        if (!name.starts_with("--") || app.get_option_no_throw(name) != nullptr) continue;
        try {
            app.add_option(name, ignored_values[i])
                ->group("")
                ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        } catch (const CLI::ConstructionError&) {
            // Not a name CLI11 takes, so no program declares it either.
        }
    }
    if (!version.empty()) {
        app.set_version_flag("--version", suite_name + " " + version,
                             "print the program's name and version and exit");
    }

    const auto reject = [&](const std::string& why, int status = exit_failure) {
        err << suite_name << ": " << why << "\nRun '" << suite_name
            << " --help' to see the options.\n";
        err.flush();
        return ParsedCommandLine{std::nullopt, status};
    };
    try {
        app.parse(argc, argv);
        // Only the options' names are asked for: no value given to them is looked at.
        if (options.print_option_names) return {std::move(options), exit_success};
        if (app.count("--test-threads") > 0)
            options.test_threads = parse_count("--test-threads", test_threads);
        if (app.count("--repeat") > 0) {
            if (lower_case(repeat) == "until-failure") {
                options.until_failure = true;
            } else {
                options.rounds = parse_count("--repeat", repeat, " or until-failure");
            }
        }
        if (app.count("--keep-sandbox") > 0)
            options.keep_sandbox = parse_keep_sandbox(keep_sandbox);
        if (app.count("--format") > 0) {
            options.list_format = parse_list_format(list_format);
            if (!options.list) throw Rejected("--format: only goes with --list");
        }
        if (app.count("--color") > 0) options.color = parse_color(color);
        for (std::size_t i = 0; i < program_options.size(); ++i) {
            const ProgramOption& option = program_options[i];
            // The command line wins over the environment.
            std::string given_by = option.name;
            std::optional<std::string> value;
            if (app.count(option.name) > 0) {
                value = program_values[i];
            } else if (!option.environment.empty() && environment) {
                value = environment(option.environment);
                if (value && value->empty()) value.reset();
                given_by = option.environment;
            }
            if (!value) continue;
            try {
                option.accept(*value);
            } catch (const RefusedValue& e) {
                return reject(given_by + ": " + e.what(), exit_refused);
            } catch (const std::invalid_argument& e) {
                throw Rejected(given_by + ": " + e.what());
            }
        }
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        out.flush();
        return {std::nullopt, out ? exit_success : exit_failure};
    } catch (const CLI::CallForVersion& e) {
        out << e.what() << '\n';
        out.flush();
        return {std::nullopt, out ? exit_success : exit_failure};
    } catch (const CLI::ParseError& e) {
        return reject(reason(e, argc, argv));
    } catch (const Rejected& e) {
        return reject(e.what());
    }
    return {std::move(options), exit_success};
}

}  // namespace harness
