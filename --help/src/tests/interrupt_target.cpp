// Watches interrupts the way the suite does, says what it saw, and otherwise waits forever. With
// "orphan", it first runs a child that leaves a process behind and ends; it prints that process's
// pid ("orphan PID"), which becomes its own child to reap when it ends.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "process/interrupts.hpp"
#include "process/process.hpp"

int main(int argc, char** argv) {
    process::InterruptHandlers handlers;
    handlers.first = [](int signal) {
        std::printf("first %s\n", process::signal_name(signal).c_str());
        std::fflush(stdout);
    };
    handlers.second = [](int signal) {
        std::printf("second %s\n", process::signal_name(signal).c_str());
        std::fflush(stdout);
    };
    const std::string problem = process::watch_interrupts(std::move(handlers));
    std::printf("%s\n", problem.empty() ? "watching" : problem.c_str());
    if (argc > 1 && std::strcmp(argv[1], "orphan") == 0) {
        const process::ProcessResult left = process::run_process(
            {"/bin/sh", {"-c", "sleep 0.3 >/dev/null 2>&1 & echo $!"}, {}}, "");
        std::printf("orphan %s", left.output.stdout_bytes.c_str());
    }
    std::fflush(stdout);
    for (;;) ::pause();
}
