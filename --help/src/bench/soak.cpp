// Runs the whole suite in this process N times back to back (default 300) against the bundled
// kez, with a CPU hog on the other core, in a private TMPDIR, and reports what a flaky or leaky
// suite would show: runs that did not pass, entries left in TMPDIR, child processes left behind,
// and file descriptors still open at the end beyond those open at the start.
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "harness/run.hpp"
#include "hook_chain/catalogue.hpp"
#include "support/suite_entry.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::set<std::string> open_fds() {
    std::set<std::string> fds;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
        fds.insert(entry.path().filename());
    return fds;
}

// Processes whose parent is this one, other than `except`.
int children_other_than(pid_t except) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // The parent pid is the second field after the command, which sits in parentheses.
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == ::getpid() && std::stoi(name) != except) ++count;
    }
    return count;
}

long peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

[[noreturn]] void give_up(const std::string& what, int error) {
    std::fprintf(stderr, "bench_soak: %s: %s\n", what.c_str(), std::strerror(error));
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 300;
    const char* tmpdir = std::getenv("TMPDIR");
    const fs::path base = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    std::string tmp_template = (base / "hook_chain_soak-XXXXXX").string();
    if (::mkdtemp(tmp_template.data()) == nullptr) {
        give_up("could not create a private directory in " + base.string(), errno);
    }
    const fs::path tmp = tmp_template;
    ::setenv("TMPDIR", tmp.c_str(), 1);  // before any case thread exists

    // Without a hog there is nothing to stop later, and kill(-1, ...) would signal everything.
    const char* hog_argv[] = {"/bin/sh", "-c", "while :; do :; done", nullptr};
    pid_t hog = -1;
    if (const int error =
            posix_spawn(&hog, "/bin/sh", nullptr, nullptr, const_cast<char**>(hog_argv), environ)) {
        fs::remove_all(tmp);
        give_up("could not start the CPU hog", error);
    }

    const std::set<std::string> fds_before = open_fds();
    const harness::Catalogue catalogue = support::with_case_records(hook_chain::catalogue());
    const char* suite_argv[] = {"hook_chain", "--color", "never"};
    int flakes = 0, leftover_entries = 0, leftover_children = 0;
    for (int i = 0; i < runs; ++i) {
        std::ostringstream out, err;
        if (harness::run_harness(hook_chain::suite_name, catalogue, 3, suite_argv, {out, err}) !=
            0) {
            ++flakes;
            std::fprintf(stderr, "run %d failed:\n%s\n", i, out.str().c_str());
        }
        for (const auto& entry : fs::directory_iterator(tmp)) {
            ++leftover_entries;
            std::fprintf(stderr, "run %d left %s\n", i, entry.path().c_str());
            fs::remove_all(entry.path());
        }
        leftover_children += children_other_than(hog);
    }
    std::set<std::string> extra_fds;
    for (const std::string& fd : open_fds()) {
        if (!fds_before.count(fd)) extra_fds.insert(fd);
    }

    ::kill(hog, SIGKILL);
    ::waitpid(hog, nullptr, 0);
    fs::remove_all(tmp);

    std::printf("runs                               %6d\n", runs);
    std::printf("flakes (runs not exit 0)           %6d\n", flakes);
    std::printf("leftover TMPDIR entries            %6d\n", leftover_entries);
    std::printf("leftover child processes           %6d\n", leftover_children);
    // Both listings see the descriptor they read through, under the same number, so it cancels out.
    std::printf("extra open descriptors at the end  %6zu\n", extra_fds.size());
    std::printf("peak resident memory               %6ld KiB\n", peak_rss_kib());
    const bool clean =
        flakes == 0 && leftover_entries == 0 && leftover_children == 0 && extra_fds.empty();
    std::printf("target 0 / 0 / 0 / 0: %s\n", clean ? "met" : "MISSED");
    return clean ? 0 : 1;
}
