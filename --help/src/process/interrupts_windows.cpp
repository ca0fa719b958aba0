// Windows has no signals: the console tells a program of Ctrl-C, Ctrl-Break and its window being
// closed by calling a handler on a thread the system starts for the purpose. They are reported as
// the signals a POSIX user knows: SIGINT, SIGBREAK and SIGTERM. A child cannot signal us this way,
// and the job object of each child already holds everything it starts.
#include <windows.h>

#include <atomic>
#include <csignal>

#include "process/interrupts.hpp"

namespace process {
namespace {

InterruptHandlers& handlers() {
    static InterruptHandlers& installed = *new InterruptHandlers;  // outlives exit, as its thread
    return installed;
}
std::atomic<int> interrupts_seen{0};
std::atomic<int> first_signal{0};

// How long the program gets after a second interrupt to remove what it quickly can and write its
// reports, before it ends regardless.
constexpr DWORD second_interrupt_grace_ms = 5000;

int signal_for(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
            return SIGINT;
        case CTRL_BREAK_EVENT:
            return SIGBREAK;
        default:
            return SIGTERM;  // the console closing, the user logging off, shutdown
    }
}

BOOL WINAPI on_console_event(DWORD event) {
    const int signal = signal_for(event);
    const int seen = ++interrupts_seen;
    if (seen == 1) {
        first_signal = signal;
        if (handlers().first) handlers().first(signal);
    } else if (seen == 2) {
        if (handlers().second) handlers().second(signal);
        Sleep(second_interrupt_grace_ms);
        ExitProcess(static_cast<UINT>(128 + first_signal));
    } else {
        ExitProcess(static_cast<UINT>(128 + first_signal));
    }
    // For Ctrl-C and Ctrl-Break the program goes on. For a closing console Windows ends the
    // program as soon as this returns, so give the cleanup the time the system allows.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) Sleep(INFINITE);
    return TRUE;
}

}  // namespace

std::string watch_interrupts(InterruptHandlers installed) {
    handlers() = std::move(installed);
    if (!SetConsoleCtrlHandler(&on_console_event, TRUE)) {
        return "could not watch for interrupts (error " + std::to_string(GetLastError()) + ")";
    }
    return {};
}

}  // namespace process
