/*
 * Turns argv into Options, or into an exit status when the run ends here. DeclaredOptions declares
 * the options on a CLI11 app, whose parse writes some values straight into Options and leaves
 * others as texts. read_harness_values then checks those texts, and hand_over_program_values
 * passes the program's own values to their accept functions. What either refuses is thrown as
 * Rejected, and parse_command_line reports it, like CLI11's errors, on the error stream.
 */
#include "options.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>

#include "exit_status.hpp"

namespace harness {
namespace {

// An argument the parser refused, worded for the person who typed it, and the status to exit with.
class Rejected : public std::runtime_error {
  public:
    explicit Rejected(const std::string& why, int status = exit_failure)
        : std::runtime_error(why), status(status) {}
    int status;
};

// Reads a whole number from 1 up; `or_else` names, for the message, what else the option takes.
// from_chars accepts no plus sign or leading space, and no minus for an unsigned type, so "+3",
// "-3" and an empty text all get the whole-number message.
std::size_t parse_count(const std::string& option, const std::string& text,
                        const std::string& or_else = "") {
    std::size_t n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (error == std::errc::result_out_of_range && !text.empty() && text[0] != '-') {
        throw Rejected(option + ": N is too large (" + text + ")");
    }
    // from_chars stops at the first character that is no digit without calling it an error: "12x"
    // yields 12 with `end` on the x, so only a text read to its end passes.
    if (error != std::errc() || end != text.data() + text.size()) {
        throw Rejected(option + ": N must be a whole number of at least 1" + or_else + ", got '" +
                       text + "'");
    }
    // Zero has to be refused here: in Options a test_threads of 0 means the default, and 0 rounds
    // would run nothing.
    if (n == 0) throw Rejected(option + ": N must be at least 1");
    return n;
}

std::string lower_case(std::string word) {
    // tolower is undefined for negative values, which a plain char above 0x7F can be, hence the
    // unsigned parameter.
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
        // After a bare "--" CLI11 takes each argument as a positional, so a later "--junit" is a
        // FILTER.
        if (arg == "--") break;
        // Each match adds 1: "--repeat 2 --repeat=3" counts 2. The "=" in the prefix keeps a
        // longer option that begins with the same name from counting.
        n += arg == name || arg.starts_with(name + "=");
    }
    return n;
}

// CLI11's own texts name its internals; these are the few errors left once the values above are
// checked here.
std::string reason(const CLI::ParseError& e, int argc, const char* const* argv) {
    const std::string what = e.what();
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
        // Bare words go to FILTER, a list without limit, so what is left over is an option; CLI11
        // names it after the first ": " of its message.
        return "unknown option " + what.substr(what.find(": ") + 2);
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
        const std::string option = what.substr(0, what.find(':'));
        // CLI11 throws ArgumentMismatch both for a missing value and for a single-value option
        // written twice, so argv is counted to tell them apart: "--junit a --junit b" gives 2, a
        // lone "--junit" gives 1.
        const std::size_t given = times_given(option, argc, argv);
        if (given > 1) {
            return option + " was given " + std::to_string(given) + " times; give it once";
        }
        return option + " needs a value";
    }
    return what;
}

// The options' texts that are checked here rather than by CLI11, so that a rejection is worded
// for the person who typed it.
struct OptionTexts {
    std::string test_threads, color, repeat, keep_sandbox, list_format;
};

// The options declared on one CLI11 app, and where it puts the values it parses. It stays where
// it is made: CLI11 holds the addresses of its members.
class DeclaredOptions {
  public:
    explicit DeclaredOptions(const CommandLineProgram& program)
        : app(description_of(program), program.suite_name),
          program_values(program.program_options.size()),
          ignored_values(program.other_options.size()) {
        // The order decides who owns a name: declare_other_options passes over names already on
        // the app, so the harness's and this program's own options have to be there first.
        declare_harness_options();
        declare_program_options(program.program_options);
        declare_other_options(program.other_options);
        if (!program.version.empty()) {
            // CLI11 carries this text in the CallForVersion it throws, and parse_command_line
            // prints it from there.
            app.set_version_flag("--version", program.suite_name + " " + program.version,
                                 "print the program's name and version and exit");
        }
    }
    DeclaredOptions(const DeclaredOptions&) = delete;
    DeclaredOptions& operator=(const DeclaredOptions&) = delete;

    CLI::App app;
    Options options;  // what CLI11 reads in itself
    OptionTexts texts;
    std::vector<std::string> program_values;  // by the place of each option in program_options
    // Sized once, so each option's place stays where CLI11 writes it.
    std::vector<std::string> ignored_values;

  private:
    static std::string description_of(const CommandLineProgram& program) {
        std::string description = "Runs the " + program.suite_name + " test cases";
        if (!program.under_test.name.empty()) {
            description +=
                ".\n" + program.under_test.name + " under test: " + program.under_test.value;
        }
        return description;
    }

    void declare_harness_options() {
        app.add_option("FILTER", options.filters,
                       "run only cases whose name contains any FILTER (all when none is given)");
        app.add_flag("--exact", options.exact, "a FILTER must equal the whole case name");
        // `skips` is a list, so CLI11 would let one --skip take several values; with
        // allow_extra_args(false), "--skip a b" skips a and leaves b as a FILTER.
        app.add_option("--skip", options.skips,
                       "never run cases whose name contains PATTERN (repeatable)")
            ->option_text("PATTERN")
            ->allow_extra_args(false);
        app.add_flag("--list", options.list, "print the selected case names, one a line, and exit");
        app.add_option("--format", texts.list_format,
                       "with --list: text (the names, one a line) or json (name, program, file, "
                       "line)")
            ->option_text("FORMAT");
        app.add_option("--test-threads", texts.test_threads,
                       "how many cases run at once, at least 1 (default: all selected cases)")
            ->option_text("N");
        app.add_option("--junit", options.junit_path, "also write a JUnit XML report to PATH")
            ->option_text("PATH");
        app.add_flag("--fail-fast", options.fail_fast,
                     "start no case after the first failure; the rest are reported as not run");
        app.add_option("--repeat", texts.repeat,
                       "run the selected cases N times, each round with fresh cases, or until a "
                       "round fails (until-failure)")
            ->option_text("N|until-failure");
        app.add_option("--keep-sandbox", texts.keep_sandbox,
                       "keep the sandboxes of failed cases, of all cases, or of none (default) and "
                       "name them in the report")
            ->option_text("failed|all|none");
        app.add_option("--color", texts.color,
                       "colour the report: auto (on a terminal, outside CI, without NO_COLOR or "
                       "TERM=dumb), always or never")
            ->option_text("WHEN");
        app.add_flag("--suite-option-names", options.print_option_names)->group("");
        app.add_flag("--suite-selects", options.probe_selection)->group("");
    }

    void declare_program_options(const ProgramOptions& program_options) {
        for (std::size_t i = 0; i < program_options.size(); ++i) {
            const ProgramOption& option = program_options[i];
            std::string description = option.description;
            if (!option.environment.empty()) description += " (or set " + option.environment + ")";
            if (option.value_name.empty()) {
                // A flag gets no place to write to, so program_values[i] stays empty and `accept`
                // is called with an empty string when the flag is given.
                app.add_flag(option.name)->description(description);
            } else {
                app.add_option(option.name, program_values[i], description)
                    ->option_text(option.value_name);
            }
        }
    }

    void declare_other_options(const std::vector<std::string>& other_options) {
        for (std::size_t i = 0; i < other_options.size(); ++i) {
            const std::string& name = other_options[i];
            // A name declared before, by the harness, this program or an earlier entry of the
            // list, keeps its meaning; declaring it again would make CLI11 throw.
            if (!name.starts_with("--") || app.get_option_no_throw(name) != nullptr) continue;
            try {
                app.add_option(name, ignored_values[i])
                    ->group("")
                    ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
            } catch (const CLI::ConstructionError&) {
                // Not a name CLI11 takes, so no program declares it either.
            }
        }
    }
};

// The values CLI11 left as texts, checked and read into `options`.
void read_harness_values(const CLI::App& app, const OptionTexts& texts, Options& options) {
    // Each text is looked at only when its option was given: the empty text of an option left out
    // would fail the checks, while the default in Options stands.
    if (app.count("--test-threads") > 0) {
        options.test_threads = parse_count("--test-threads", texts.test_threads);
    }
    if (app.count("--repeat") > 0) {
        if (lower_case(texts.repeat) == "until-failure") {
            options.until_failure = true;
        } else {
            options.rounds = parse_count("--repeat", texts.repeat, " or until-failure");
        }
    }
    if (app.count("--keep-sandbox") > 0) {
        options.keep_sandbox = parse_keep_sandbox(texts.keep_sandbox);
    }
    if (app.count("--format") > 0) {
        options.list_format = parse_list_format(texts.list_format);
        // Checked after the value, so a wrong format is reported first even when --list is missing
        // too.
        if (!options.list) throw Rejected("--format: only goes with --list");
    }
    if (app.count("--color") > 0) options.color = parse_color(texts.color);
}

// Hands each program option given its value: the command line's, which wins, or else its
// variable's of the environment.
void hand_over_program_values(const CLI::App& app, const CommandLineProgram& program,
                              const std::vector<std::string>& values) {
    // values[i] belongs to program_options[i]. The first refusal ends the loop, with the options
    // before it already accepted.
    for (std::size_t i = 0; i < program.program_options.size(); ++i) {
        const ProgramOption& option = program.program_options[i];
        std::string given_by = option.name;
        std::optional<std::string> value;
        if (app.count(option.name) > 0) {
            value = values[i];
        } else if (!option.environment.empty() && program.environment) {
            value = program.environment(option.environment);
            // A variable set to nothing counts as not set. An empty value on the command line is
            // still handed over.
            if (value && value->empty()) value.reset();
            given_by = option.environment;
        }
        if (!value) continue;
        // Both exceptions become Rejected, with the option or variable that supplied the value in
        // front, but differ in status: exit_refused for RefusedValue, exit_failure for
        // invalid_argument.
        try {
            option.accept(*value);
        } catch (const RefusedValue& e) {
            throw Rejected(given_by + ": " + e.what(), exit_refused);
        } catch (const std::invalid_argument& e) {
            throw Rejected(given_by + ": " + e.what());
        }
    }
}

}  // namespace

ParsedCommandLine parse_command_line(const CommandLineProgram& program, int argc,
                                     const char* const* argv, std::ostream& out,
                                     std::ostream& err) {
    DeclaredOptions declared(program);
    const auto reject = [&](const std::string& why, int status = exit_failure) {
        err << program.suite_name << ": " << why << "\nRun '" << program.suite_name
            << " --help' to see the options.\n";
        err.flush();
        return ParsedCommandLine{std::nullopt, status};
    };
    try {
        declared.app.parse(argc, argv);
        // Only the options' names are asked for: no value given to them is looked at.
        if (declared.options.print_option_names) {
            return {std::move(declared.options), exit_success};
        }
        // The harness's values go first, so a bad --repeat, say, is rejected before any `accept`
        // has run.
        read_harness_values(declared.app, declared.texts, declared.options);
        hand_over_program_values(declared.app, program, declared.program_values);
    } catch (const CLI::CallForHelp&) {
        // CallForHelp and CallForVersion are ParseErrors to CLI11, so their handlers have to stand
        // before that one, or --help would end as a rejection.
        out << declared.app.help();
        // Flushed before the status is chosen, so that a failed write shows in the stream's state
        // and gives exit_failure.
        out.flush();
        return {std::nullopt, out ? exit_success : exit_failure};
    } catch (const CLI::CallForVersion& e) {
        out << e.what() << '\n';
        out.flush();
        return {std::nullopt, out ? exit_success : exit_failure};
    } catch (const CLI::ParseError& e) {
        return reject(reason(e, argc, argv));
    } catch (const Rejected& e) {
        return reject(e.what(), e.status);
    }
    return {std::move(declared.options), exit_success};
}

}  // namespace harness
