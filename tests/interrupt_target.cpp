// Watches interrupts the way the suite does, says what it saw, and otherwise waits forever.
#include <unistd.h>

#include <cstdio>

#include "process/interrupts.hpp"
#include "process/process.hpp"

int main() {
    process::watch_interrupts([](int signal) {
        std::printf("first %s\n", process::signal_name(signal).c_str());
        std::fflush(stdout);
    });
    std::printf("watching\n");
    std::fflush(stdout);
    for (;;) ::pause();
}
