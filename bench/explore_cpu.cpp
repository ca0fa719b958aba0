// The explorer's own CPU per step beside the CPU of the kez children it ran, and its steps per
// second: the opening alone (`--histories 1`) and a default run, ROUNDS times each (default 3),
// with one seed per round. Run it pinned to the cores a CI runner has (bench/run pins it to two).
// Given a second explorer (HOOK_CHAIN_EXPLORE_BASELINE, an older build of the same program against
// the same kez), runs it interleaved with this one and prints both, so the two are compared on
// the same machine in the same minutes.
//
// The explorer is waited for without being reaped (WNOWAIT): its /proc stat then still holds its
// own CPU time (every thread) apart from that of the children it waited for, every kez run.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "timing.hpp"

extern char** environ;

namespace {

struct ExploreRun {
    double seconds = 0;
    double own_cpu = 0;  // the explorer's threads, user and system
    double own_system = 0;
    double kez_cpu = 0;  // every child it waited for
    std::size_t steps = 0;
    std::size_t histories = 0;
};

// utime, stime, cutime and cstime of a process that has exited and is not yet reaped, in seconds.
void read_cpu(pid_t pid, ExploreRun& run) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string line((std::istreambuf_iterator<char>(stat)), {});
    // The command name may hold spaces: the fields are counted from after its closing parenthesis.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::vector<std::string> f((std::istream_iterator<std::string>(fields)), {});
    if (f.size() < 15) {
        std::fprintf(stderr, "bench_explore_cpu: cannot read /proc/%d/stat\n", pid);
        std::exit(2);
    }
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    // Fields 14 to 17 of stat(5); f[0] is field 3.
    run.own_cpu = (std::stod(f[11]) + std::stod(f[12])) / tick;
    run.own_system = std::stod(f[12]) / tick;
    run.kez_cpu = (std::stod(f[13]) + std::stod(f[14])) / tick;
}

ExploreRun run_explorer(const std::string& explorer, std::vector<std::string> args) {
    args.insert(args.begin(), explorer);
    args.insert(args.end(), {"--color", "never"});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    char out_path[] = "/tmp/bench-explore-XXXXXX";
    const int out = ::mkstemp(out_path);
    if (out < 0) std::exit(2);
    ::unlink(out_path);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, out, 2);
    ExploreRun run;
    pid_t pid = -1;
    siginfo_t info{};
    run.seconds = bench::seconds_of([&] {
        if (posix_spawn(&pid, explorer.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
            std::fprintf(stderr, "bench_explore_cpu: cannot start %s\n", explorer.c_str());
            std::exit(2);
        }
        ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    });
    posix_spawn_file_actions_destroy(&actions);
    read_cpu(pid, run);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::string report;
    ::lseek(out, 0, SEEK_SET);
    char buffer[4096];
    for (ssize_t n; (n = ::read(out, buffer, sizeof buffer)) > 0;) report.append(buffer, n);
    ::close(out);
    std::smatch m;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        !std::regex_search(report, m, std::regex("([0-9]+) histor(y|ies) \\(([0-9]+) steps?\\)"))) {
        std::fprintf(stderr, "bench_explore_cpu: %s did not pass:\n%s", explorer.c_str(),
                     report.c_str());
        std::exit(1);
    }
    run.histories = std::stoul(m[1]);
    run.steps = std::stoul(m[3]);
    return run;
}

struct Totals {
    std::vector<double> steps_per_second, own_ms, kez_ms, ratio;
    void add(const ExploreRun& r) {
        const double steps = static_cast<double>(std::max<std::size_t>(r.steps, 1));
        steps_per_second.push_back(static_cast<double>(r.steps) / r.seconds);
        own_ms.push_back(1000 * r.own_cpu / steps);
        kez_ms.push_back(1000 * r.kez_cpu / steps);
        ratio.push_back(r.own_cpu / std::max(r.kez_cpu, 1e-3));
    }
    void print(const char* what) const {
        std::printf("%-26s %8.1f %12.2f %12.2f %10.2f\n", what, bench::median(steps_per_second),
                    bench::median(own_ms), bench::median(kez_ms), bench::median(ratio));
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    const char* baseline = std::getenv("HOOK_CHAIN_EXPLORE_BASELINE");
    std::vector<std::pair<std::string, std::string>> explorers{{"now", KEZ_EXPLORE_PATH}};
    if (baseline && *baseline) explorers.insert(explorers.begin(), {"baseline", baseline});
    std::vector<Totals> opening(explorers.size()), whole(explorers.size());
    for (int round = 0; round < rounds; ++round) {
        const std::string seed = std::to_string(1000 + round);
        for (std::size_t e = 0; e < explorers.size(); ++e) {
            const ExploreRun o =
                run_explorer(explorers[e].second, {"--seed", seed, "--histories", "1"});
            opening[e].add(o);
            const ExploreRun w = run_explorer(explorers[e].second, {"--seed", seed});
            whole[e].add(w);
            std::printf(
                "round %d %-8s opening %zu steps %.2f s (own %.2f s, kez %.2f s); default "
                "%zu histories %zu steps %.2f s (own %.2f s, %.2f s of it system; kez %.2f s)\n",
                round + 1, explorers[e].first.c_str(), o.steps, o.seconds, o.own_cpu, o.kez_cpu,
                w.histories, w.steps, w.seconds, w.own_cpu, w.own_system, w.kez_cpu);
            std::fflush(stdout);
        }
    }
    std::printf("\nmedians of %d rounds      steps/s  own ms/step  kez ms/step  own/kez\n", rounds);
    for (std::size_t e = 0; e < explorers.size(); ++e) {
        opening[e].print((explorers[e].first + ", the opening").c_str());
        whole[e].print((explorers[e].first + ", a default run").c_str());
    }
    const std::size_t now = explorers.size() - 1;
    bench::verdict("own / kez CPU per step, default run", bench::median(whole[now].ratio), 1.5);
    if (explorers.size() > 1) {
        bench::verdict(
            "opening steps/s, now / baseline",
            bench::median(opening[1].steps_per_second) / bench::median(opening[0].steps_per_second),
            2.0, false);
        bench::verdict(
            "default steps/s, now / baseline",
            bench::median(whole[1].steps_per_second) / bench::median(whole[0].steps_per_second),
            2.0, false);
    }
}
