#include "suite_run.hpp"

#include <sstream>

namespace {

// The text of one failure block: from its header to the blank line before the next block or the
// summary. Failure texts may themselves hold blank lines, so only those two boundaries count.
std::string failure_text(const std::string& report, std::size_t from) {
    std::size_t end = report.size();
    for (const char* boundary : {"\n\n---- ", "\n\nhook_chain: ", "\n\nkez_contract: "}) {
        const std::size_t at = report.find(boundary, from);
        if (at != std::string::npos && at < end) end = at;
    }
    return report.substr(from, end - from);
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
