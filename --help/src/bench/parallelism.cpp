// Whether the suite overlaps its cases. Against a kez double that takes 200 ms per invocation
// (otherwise conforming), time the default run, a run with --test-threads 1, and the critical
// path: the longest case (three invocations) run alone.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "process/process.hpp"
#include "timing.hpp"

namespace {

double timed_run(std::vector<std::string> args) {
    args.insert(args.end(), {"--color", "never"});
    double seconds = 0;
    seconds = bench::seconds_of([&] {
        const auto r =
            process::run_process({FAKE_SUITE_PATH, args, {{"FAKE_KEZ_DELAY_MS", "200"}}}, "");
        if (r.code != 0) {
            std::fprintf(stderr, "suite failed:\n%s\n", r.output.stdout_bytes.c_str());
            std::exit(1);
        }
    });
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::atoi(argv[1]) : 5;
    std::vector<double> parallel, serial, critical;
    for (int i = 0; i < repetitions; ++i) {
        parallel.push_back(timed_run({}));
        serial.push_back(timed_run({"--test-threads", "1"}));
        critical.push_back(timed_run({"--exact", "full_hook_chain_deliver_check_idle"}));
    }
    std::printf("repetitions                              %8d\n", repetitions);
    std::printf("default run, median                      %8.0f ms\n",
                bench::median(parallel) * 1e3);
    std::printf("--test-threads 1, median                 %8.0f ms\n", bench::median(serial) * 1e3);
    std::printf("critical path (longest case), median     %8.0f ms\n",
                bench::median(critical) * 1e3);
    bench::verdict("default / critical path", bench::median(parallel) / bench::median(critical),
                   1.25);
    std::printf("%-40s %8.3f\n", "one at a time / default",
                bench::median(serial) / bench::median(parallel));
    return 0;
}
