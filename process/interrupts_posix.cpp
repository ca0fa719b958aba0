// Interrupts are taken synchronously by one thread in sigwait(): no handler runs at an arbitrary
// point of another thread, so `on_first` may lock, allocate and signal children freely.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "process/interrupts.hpp"

namespace process {

void watch_interrupts(std::function<void(int signal)> on_first) {
    sigset_t interrupts;
    sigemptyset(&interrupts);
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&interrupts, s);
    // Threads started from here on inherit the mask; children get an empty mask at spawn.
    pthread_sigmask(SIG_BLOCK, &interrupts, nullptr);
    std::thread([interrupts, on_first = std::move(on_first)] {
        bool first = true;
        for (;;) {
            int signal = 0;
            if (sigwait(&interrupts, &signal) != 0) continue;
            if (!first) ::_exit(128 + signal);
            first = false;
            on_first(signal);
        }
    }).detach();
}

}  // namespace process
