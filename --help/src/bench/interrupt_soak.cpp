// Runs the suite N times (default 100) as a separate program, with a CPU hog on the other core,
// and sends each run SIGTERM at a random moment of its life, as a CI runner that cancels a job
// does; against the bundled kez, and (when the tests' kez double is built) against a kez that
// leaves a process in a session of its own and one that sends SIGUSR1 or SIGTERM to the pid in
// its info.json, which is the suite's own. Reports what an unclean stop would leave: runs whose
// exit status is neither 143 (stopped) nor 0 (finished first), runs that wrote no summary,
// entries left in the private TMPDIR, and processes of the run still alive afterwards.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Processes whose environment holds `tag`: a run's suite, its kez children and what they left.
int processes_tagged(const std::string& tag) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (read_text(entry.path() / "environ").find(tag) != std::string::npos) ++count;
    }
    return count;
}

pid_t spawn(std::vector<std::string> args, std::vector<std::string> env, bool own_group,
            const std::string& output = "/dev/null") {
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    for (auto& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // The suite's notes on standard error belong to its report, not to the benchmark's output.
    if (output != "/dev/null") posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (own_group) {
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    }
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        std::fprintf(stderr, "could not start %s: %s\n", argv[0], std::strerror(rc));
        std::exit(2);
    }
    return pid;
}

int exit_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status); }

struct Variant {
    const char* label;
    std::string suite;
    std::vector<std::string> env;  // added to the suite's (and so kez's) environment
};

struct Tally {
    std::map<int, int> statuses;
    int unexpected = 0, unreported = 0, leftover_entries = 0, leftover_processes = 0;
    std::chrono::steady_clock::duration run_time{};
};

Tally soak(const Variant& variant, int runs, const fs::path& tmp,
           const std::vector<std::string>& base_env, std::mt19937& random) {
    Tally tally;
    std::vector<std::string> env = base_env;
    env.push_back("TMPDIR=" + (tmp / "sandboxes").string());
    env.insert(env.end(), variant.env.begin(), variant.env.end());
    fs::create_directory(tmp / "sandboxes");
    const std::string report = (tmp / "report.txt").string();
    // How long one run takes here, so the signals land all over a run's life.
    const auto first_start = Clock::now();
    {
        int status = 0;
        ::waitpid(spawn({variant.suite}, env, true, report), &status, 0);
    }
    tally.run_time = Clock::now() - first_start;
    std::uniform_int_distribution<long long> moment(
        0, std::chrono::duration_cast<std::chrono::microseconds>(tally.run_time).count());
    for (int i = 0; i < runs; ++i) {
        const std::string tag = "HOOK_CHAIN_SOAK_RUN=" + std::to_string(::getpid()) + "-" +
                                variant.label + "-" + std::to_string(i);
        std::vector<std::string> run_env = env;
        run_env.push_back(tag);
        const pid_t suite = spawn({variant.suite}, run_env, true, report);
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        ::kill(suite, SIGTERM);
        int status = 0;
        ::waitpid(suite, &status, 0);
        const int code = exit_status(status);
        ++tally.statuses[code];
        // Killed by the signal itself: it came before the suite began watching for it, when it
        // had created nothing yet; a shell reports that as 143 too.
        if (code != 0 && code != 128 + SIGTERM && code != -SIGTERM) ++tally.unexpected;
        if (code != -SIGTERM && read_text(report).find(" passed, ") == std::string::npos) {
            ++tally.unreported;
            std::fprintf(stderr, "%s run %d (status %d) wrote no summary\n", variant.label, i,
                         code);
        }
        for (const auto& entry : fs::directory_iterator(tmp / "sandboxes")) {
            ++tally.leftover_entries;
            std::fprintf(stderr, "%s run %d left %s\n", variant.label, i, entry.path().c_str());
            fs::remove_all(entry.path());
        }
        // SIGKILLed processes vanish a moment after the signal; give them that moment.
        int alive = 0;
        for (int tries = 0; tries < 100 && (alive = processes_tagged(tag)) > 0; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        tally.leftover_processes += alive;
    }
    return tally;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 100;
    char tmp_template[] = "/tmp/hook_chain_interrupt_soak-XXXXXX";
    if (::mkdtemp(tmp_template) == nullptr) {
        std::perror("mkdtemp");
        return 2;
    }
    const fs::path tmp = tmp_template;
    std::vector<std::string> base_env;
    for (char** e = environ; *e != nullptr; ++e) base_env.emplace_back(*e);
    const pid_t hog = spawn({"/bin/sh", "-c", "while :; do :; done"}, base_env, false);

    std::vector<Variant> variants{{"bundled kez", HOOK_CHAIN_PATH, {}}};
    if (std::string(FAKE_SUITE_PATH).empty()) {
        std::fprintf(stderr,
                     "the tests' kez double is not built: only the bundled kez is soaked\n");
    } else {
        variants.push_back({"kez leaving a setsid grandchild",
                            FAKE_SUITE_PATH,
                            {"FAKE_KEZ_SETSID_GRANDCHILD=600000"}});
        variants.push_back({"kez sending SIGUSR1 to the listener",
                            FAKE_SUITE_PATH,
                            {"FAKE_KEZ_SIGNAL_LISTENER=" + std::to_string(SIGUSR1)}});
        variants.push_back({"kez's grandchild sending SIGTERM to the listener",
                            FAKE_SUITE_PATH,
                            {"FAKE_KEZ_SIGNAL_LISTENER=" + std::to_string(SIGTERM),
                             "FAKE_KEZ_SIGNAL_FROM=grandchild"}});
    }
    std::mt19937 random(20261216);
    bool clean = true;
    std::printf("runs per kez, each sent SIGTERM at a random moment %6d\n", runs);
    for (const Variant& variant : variants) {
        const Tally t = soak(variant, runs, tmp, base_env, random);
        std::printf("\n%s\n", variant.label);
        std::printf("  one undisturbed run                          %6lld ms\n",
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(t.run_time).count()));
        for (const auto& [code, count] : t.statuses) {
            if (code == -SIGTERM) {
                std::printf("  killed by SIGTERM before it began (143)      %6d\n", count);
            } else {
                std::printf("  exit status %-4d                             %6d\n", code, count);
            }
        }
        std::printf("  runs with another exit status                %6d\n", t.unexpected);
        std::printf("  runs that wrote no summary                   %6d\n", t.unreported);
        std::printf("  leftover TMPDIR entries                      %6d\n", t.leftover_entries);
        std::printf("  leftover processes                           %6d\n", t.leftover_processes);
        clean = clean && t.unexpected == 0 && t.unreported == 0 && t.leftover_entries == 0 &&
                t.leftover_processes == 0;
    }
    ::kill(hog, SIGKILL);
    ::waitpid(hog, nullptr, 0);
    fs::remove_all(tmp);
    std::printf("\ntarget 0 / 0 / 0 / 0 for every kez: %s\n", clean ? "met" : "MISSED");
    return clean ? 0 : 1;
}
