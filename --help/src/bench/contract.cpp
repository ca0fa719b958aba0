// How long the second suite program, kez_contract, takes against the bundled kez, beside
// hook_chain in the same run. Both programs run N times (default 30), interleaved, as child
// processes; every run must pass. Prints the median and the slowest wall time of each program and
// each kez_contract case's median as its report gives it, and the CPU time of the program with
// every kez it ran (user and system; the machine's load does not change it much, wall time it
// does). Target: kez_contract's median well under a second (<= 0.5 s). Its leftover-process case
// waits up to 3 s only for a kez that leaves a process holding its output, which the bundled kez
// never does.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "process/process.hpp"
#include "timing.hpp"

namespace {

// CPU seconds, user and system, of every descendant waited for so far.
double children_cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct ProgramRun {
    double seconds = 0;
    double cpu_seconds = 0;                      // the program and every kez it ran
    std::map<std::string, double> case_seconds;  // from the report's "ok NAME (N ms)" lines
};

ProgramRun run_program(const char* path) {
    ProgramRun run;
    process::ProcessResult result;
    const double cpu_before = children_cpu_seconds();
    run.seconds = bench::seconds_of([&] {
        result = process::run_process({path, {"--color", "never"}, {}}, "");
    });
    run.cpu_seconds = children_cpu_seconds() - cpu_before;
    if (result.code != 0) {
        std::fprintf(stderr, "%s failed:\n%s", path, result.output.stdout_bytes.c_str());
        std::exit(1);
    }
    std::istringstream lines(result.output.stdout_bytes);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string outcome, name, duration;
        words >> outcome >> name >> duration;
        if (outcome == "ok" && duration.size() > 1) {
            run.case_seconds[name] = std::atof(duration.c_str() + 1) / 1000.0;
        }
    }
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 30;
    std::vector<double> contract, chain, contract_cpu, chain_cpu;
    std::map<std::string, std::vector<double>> cases;
    for (int i = 0; i < n; ++i) {
        const ProgramRun c = run_program(KEZ_CONTRACT_PATH);
        contract.push_back(c.seconds);
        contract_cpu.push_back(c.cpu_seconds);
        for (const auto& [name, seconds] : c.case_seconds) cases[name].push_back(seconds);
        const ProgramRun h = run_program(HOOK_CHAIN_PATH);
        chain.push_back(h.seconds);
        chain_cpu.push_back(h.cpu_seconds);
    }
    std::printf("%d runs of each program, interleaved, against the bundled kez\n\n", n);
    std::printf("%-28s %8s %8s %12s\n", "program", "median s", "max s", "median CPU s");
    std::printf("%-28s %8.3f %8.3f %12.3f\n", "kez_contract (7 cases)", bench::median(contract),
                *std::max_element(contract.begin(), contract.end()), bench::median(contract_cpu));
    std::printf("%-28s %8.3f %8.3f %12.3f\n\n", "hook_chain (7 cases)", bench::median(chain),
                *std::max_element(chain.begin(), chain.end()), bench::median(chain_cpu));
    std::printf("%-44s %8s\n", "kez_contract case", "median s");
    for (const auto& [name, seconds] : cases) {
        std::printf("%-44s %8.3f\n", name.c_str(), bench::median(seconds));
    }
    std::printf("\n");
    bench::verdict("kez_contract median, s", bench::median(contract), 0.5);
}
