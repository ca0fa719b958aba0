// Interrupts are taken synchronously by one thread in sigwaitinfo(): no handler runs at an
// arbitrary point of another thread, and the sender of each signal is known, so a signal from one
// of our own children (a kez that "wakes" the pid it found in its files) is told apart from an
// interrupt. A signal queued with sigqueue carries a sender pid of the sender's choosing and counts
// for nothing; one whose sender has already ended counts as an interrupt only while no process of
// ours runs. Signals a fault raises (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT) are
// left alone: blocking them would strip a sanitizer of its report. SIGKILL and SIGSTOP cannot be
// caught by anyone.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <optional>
#include <system_error>
#include <thread>

#include "descendants_posix.hpp"
#include "process/interrupts.hpp"
#include "process_tree_posix.hpp"

namespace process {
namespace {

// Signals whose default action ends or stops the program.
constexpr int interrupts[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
constexpr int other_fatal[] = {SIGUSR1, SIGUSR2, SIGALRM,   SIGVTALRM, SIGPROF,
                               SIGIO,   SIGPWR,  SIGSTKFLT, SIGXCPU,   SIGXFSZ};
constexpr int stops[] = {SIGTSTP, SIGTTIN, SIGTTOU};

bool is_stop(int signal) {
    for (const int s : stops) {
        if (s == signal) return true;
    }
    return false;
}

sigset_t watched_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : interrupts) sigaddset(&set, s);
    for (const int s : other_fatal) sigaddset(&set, s);
    for (const int s : stops) sigaddset(&set, s);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(&set, s);
    sigaddset(&set, SIGCHLD);
    return set;
}

// How long the program gets after a second interrupt to remove what it quickly can and write its
// reports, before it ends regardless.
constexpr std::chrono::seconds second_interrupt_grace{5};

// What children leave behind is reaped this long after a child ends, not at every end: children
// end in bursts, a look at every thread's children costs far more than the wait, and one look
// reaps all that ended meanwhile.
constexpr std::chrono::milliseconds reap_after{20};

// The next signal of `watched`, or 0 once `until` has passed without one.
int next_signal(const sigset_t& watched, siginfo_t& info,
                std::optional<std::chrono::steady_clock::time_point> until) {
    if (!until) return sigwaitinfo(&watched, &info);
    const auto left = *until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return 0;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec wait{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    const int signal = sigtimedwait(&watched, &info, &wait);
    return signal < 0 && errno == EAGAIN ? 0 : signal;
}

}  // namespace

std::string watch_interrupts(InterruptHandlers handlers) {
    const sigset_t watched = watched_signals();
    sigset_t previous;
    // Threads started from here on inherit the mask; children get an empty mask at spawn.
    pthread_sigmask(SIG_BLOCK, &watched, &previous);
    try {
        std::thread([watched, handlers = std::move(handlers)] {
            int interrupts_seen = 0, first_signal = 0;
            std::optional<std::chrono::steady_clock::time_point> reap_at;
            for (;;) {
                siginfo_t info{};
                const int signal = next_signal(watched, info, reap_at);
                if (signal == 0) {
                    detail::reap_inherited();
                    reap_at.reset();
                    continue;
                }
                if (signal < 0) continue;
                if (signal == SIGCHLD) {
                    if (!reap_at) reap_at = std::chrono::steady_clock::now() + reap_after;
                    continue;
                }
                if (info.si_code == SI_QUEUE) {
                    if (handlers.unverified) handlers.unverified(signal, info.si_pid);
                    continue;
                }
                const detail::Descent descent =
                    detail::descent_of(info.si_pid, detail::ticks_since_boot());
                if (descent.descendant) {
                    if (handlers.from_child) {
                        handlers.from_child(signal, info.si_pid, descent.started_by);
                    }
                    continue;
                }
                if (is_stop(signal)) {
                    // Ctrl-Z at the terminal: stop as the default action would.
                    ::kill(::getpid(), SIGSTOP);
                    continue;
                }
                ++interrupts_seen;
                if (interrupts_seen == 1) {
                    first_signal = signal;
                    if (handlers.first) handlers.first(signal);
                } else if (interrupts_seen == 2) {
                    if (handlers.second) handlers.second(signal);
                    // The main thread may still be writing its reports; it ends the program when
                    // done, or this does when the grace is over or a third interrupt comes.
                    const auto end_after_grace = [first_signal] {
                        std::this_thread::sleep_for(second_interrupt_grace);
                        ::_exit(128 + first_signal);
                    };
                    try {
                        std::thread(end_after_grace).detach();
                    } catch (const std::system_error&) {
                        end_after_grace();  // no thread to spare: a third interrupt waits too
                    }
                } else {
                    ::_exit(128 + first_signal);
                }
            }
        }).detach();
    } catch (const std::system_error& e) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return std::string("could not start the thread that watches for interrupts: ") + e.what();
    }
    return {};
}

}  // namespace process
