// What confinement costs per kez run. Interleaved, in one run, the same `hook-check` of the bundled
// kez against a prepared home: (a) as the suite runs kez, confined to the home and in a cgroup of
// its own (where this process may make one); (b) as --no-confine runs it, unconfined and still in
// its cgroup; (c) unconfined and in no scope, only a session of its own. Each sample is the median
// of a batch of runs; then the cost of ending a scope (its cgroup killed, emptied and removed)
// after one run, as every case pays it once when its sandbox goes.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "process/process.hpp"
#include "support/kez_commands.hpp"
#include "support/kez_names.hpp"
#include "support/sandbox.hpp"
#include "timing.hpp"

namespace {

namespace kez = support::kez;

enum class Mode { confined, unconfined, unscoped };

double one_run(const support::SandboxHome& home, Mode mode, const std::string& input) {
    process::Command command = support::cli_cmd(home);
    command.args = {std::string(kez::hook_check)};
    command.env.emplace_back(kez::env_session_id, "bench-session");
    if (mode != Mode::confined) command.confinement.reset();
    if (mode == Mode::unscoped) command.scope = nullptr;
    return bench::seconds_of([&] {
        const process::ProcessResult result = process::run_process(command, input);
        if (result.code != 0) {
            std::fprintf(stderr, "hook-check failed: %s\n", result.output.stderr_bytes.c_str());
            std::exit(1);
        }
    });
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    constexpr int batch = 25;
    const support::SandboxHome home = support::setup_home();
    support::create_agent(home, "bench-agent", "bench-session");
    const std::string input = kez::hook_check_input("bench-session");
    const process::ConfinementSupport& confinement = process::confinement();
    std::printf(
        "confinement: %s; cgroups: %s\n",
        confinement.missing.empty() ? "files, signals and tracing" : confinement.missing.c_str(),
        process::why_no_cgroups().empty() ? "one per run" : process::why_no_cgroups().c_str());

    std::vector<double> samples[3];
    std::vector<double> ends;
    for (int round = 0; round < rounds; ++round) {
        for (const Mode mode : {Mode::confined, Mode::unconfined, Mode::unscoped}) {
            std::vector<double> batch_times;
            for (int n = 0; n < batch; ++n) batch_times.push_back(one_run(home, mode, input));
            samples[static_cast<int>(mode)].push_back(bench::median(batch_times));
        }
        one_run(home, Mode::confined, input);
        ends.push_back(bench::seconds_of([&] { home.processes().end(); }));
    }
    const double confined = bench::median(samples[0]) * 1000;
    const double unconfined = bench::median(samples[1]) * 1000;
    const double unscoped = bench::median(samples[2]) * 1000;
    std::printf("per kez run, median of %d rounds of %d runs:\n", rounds, batch);
    std::printf("  (a) confined, in its cgroup      %7.3f ms\n", confined);
    std::printf("  (b) --no-confine, in its cgroup  %7.3f ms\n", unconfined);
    std::printf("  (c) unconfined, no scope         %7.3f ms\n", unscoped);
    std::printf("  ending a scope after a run       %7.3f ms\n", bench::median(ends) * 1000);
    // No target: what the kernel's checks cost is measured, to be weighed against what they stop.
    std::printf("(a)/(b): confinement                %7.3f\n", confined / unconfined);
    std::printf("(a)/(c): confinement and cgroup     %7.3f\n", confined / unscoped);
    return 0;
}
