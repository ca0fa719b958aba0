// Runs the suite N times (default 100) as a separate program against the bundled kez, with a CPU
// hog on the other core, and sends each run SIGTERM at a random moment of its life, as a CI
// runner that cancels a job does. Reports what an unclean stop would leave: runs whose exit
// status is neither 143 (stopped) nor 0 (finished first), entries left in the private TMPDIR, and
// processes of the run still alive afterwards.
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

pid_t spawn(std::vector<std::string> args, std::vector<std::string> env, bool own_group) {
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    for (auto& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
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

    // How long one run takes here, so the signals land all over a run's life.
    const auto first_start = Clock::now();
    {
        std::vector<std::string> env = base_env;
        env.push_back("TMPDIR=" + tmp.string());
        int status = 0;
        ::waitpid(spawn({HOOK_CHAIN_PATH}, env, true), &status, 0);
    }
    const auto run_time = Clock::now() - first_start;

    std::mt19937 random(20261216);
    std::uniform_int_distribution<long long> moment(
        0, std::chrono::duration_cast<std::chrono::microseconds>(run_time).count());
    std::map<int, int> statuses;
    int unexpected = 0, leftover_entries = 0, leftover_processes = 0;
    for (int i = 0; i < runs; ++i) {
        const std::string tag =
            "HOOK_CHAIN_SOAK_RUN=" + std::to_string(::getpid()) + "-" + std::to_string(i);
        std::vector<std::string> env = base_env;
        env.push_back("TMPDIR=" + tmp.string());
        env.push_back(tag);
        const pid_t suite = spawn({HOOK_CHAIN_PATH}, env, true);
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        ::kill(suite, SIGTERM);
        int status = 0;
        ::waitpid(suite, &status, 0);
        const int code = exit_status(status);
        ++statuses[code];
        // Killed by the signal itself: it came before the suite began watching for it, when it
        // had created nothing yet; a shell reports that as 143 too.
        if (code != 0 && code != 128 + SIGTERM && code != -SIGTERM) ++unexpected;
        for (const auto& entry : fs::directory_iterator(tmp)) {
            ++leftover_entries;
            std::fprintf(stderr, "run %d left %s\n", i, entry.path().c_str());
            fs::remove_all(entry.path());
        }
        // SIGKILLed processes vanish a moment after the signal; give them that moment.
        int alive = 0;
        for (int tries = 0; tries < 100 && (alive = processes_tagged(tag)) > 0; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        leftover_processes += alive;
    }
    ::kill(hog, SIGKILL);
    ::waitpid(hog, nullptr, 0);
    fs::remove_all(tmp);

    std::printf("runs, each sent SIGTERM at a random moment   %6d\n", runs);
    std::printf("one undisturbed run                          %6lld ms\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(run_time).count()));
    for (const auto& [code, count] : statuses) {
        if (code == -SIGTERM) {
            std::printf("killed by SIGTERM before it began (143)      %6d\n", count);
        } else {
            std::printf("exit status %-4d                             %6d\n", code, count);
        }
    }
    std::printf("runs with another exit status                %6d\n", unexpected);
    std::printf("leftover TMPDIR entries                      %6d\n", leftover_entries);
    std::printf("leftover processes                           %6d\n", leftover_processes);
    const bool clean = unexpected == 0 && leftover_entries == 0 && leftover_processes == 0;
    std::printf("target 0 / 0 / 0: %s\n", clean ? "met" : "MISSED");
    return clean ? 0 : 1;
}
