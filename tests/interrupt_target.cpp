// Watches interrupts the way the suite does, says what it saw, and otherwise waits forever.
#include <unistd.h>

#include <cstdio>

#include "process/interrupts.hpp"
#include "process/process.hpp"

int main() {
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
    std::fflush(stdout);
    for (;;) ::pause();
}
