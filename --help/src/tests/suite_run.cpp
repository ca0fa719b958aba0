#include "suite_run.hpp"

#include <initializer_list>
#include <sstream>

namespace {

std::size_t first_of(const std::string& text, std::size_t from, std::size_t end,
                     std::initializer_list<const char*> markers) {
    for (const char* marker : markers) {
        const std::size_t at = text.find(marker, from);
        if (at != std::string::npos && at < end) end = at;
    }
    return end;
}

// The failure text of one failure block. The block runs from its header to the blank line before
// the next block or the summary (failure texts may themselves hold blank lines, and the record
// below them is indented, so only those two boundaries count); within it the text ends
// where the failing check's place or the case's record begins.
std::string failure_text(const std::string& report, std::size_t from) {
    const std::size_t block_end = first_of(report, from, report.size(),
                                           {"\n\n---- ", "\n\nhook_chain: ", "\n\nkez_contract: "});
    const std::size_t text_end =
        first_of(report, from, block_end, {"\n  --> ", "\n\ncaptured output:\n"});
    return report.substr(from, text_end - from);
}

}  // namespace

SuiteRun run_suite(const std::string& executable, std::vector<std::string> args,
                   std::vector<std::pair<std::string, std::string>> env) {
    args.insert(args.end(), {"--color", "never"});
    const process::ProcessResult result =
        process::run_process({executable, std::move(args), std::move(env)}, "");
    SuiteRun run;
    run.code = result.code;
    run.report = result.output.stdout_bytes;

    std::istringstream lines(run.report);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string outcome, name;
        words >> outcome >> name;
        if (outcome == "ok") run.passed.insert(name);
        if (outcome == "FAILED") {
            const std::string header = "---- " + name + " ----\n";
            const std::size_t at = run.report.find(header);
            run.failures[name] = at == std::string::npos
                                     ? "<no failure block>"
                                     : failure_text(run.report, at + header.size());
        }
    }
    return run;
}
