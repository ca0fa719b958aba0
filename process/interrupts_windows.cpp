// Windows has no signals: the console tells a program of Ctrl-C, Ctrl-Break and its window being
// closed by calling a handler on a thread the system starts for the purpose. They are reported as
// the signals a POSIX user knows: SIGINT, SIGBREAK and SIGTERM.
#include <windows.h>

#include <atomic>
#include <csignal>

#include "process/interrupts.hpp"

namespace process {
namespace {

std::function<void(int)>& first_interrupt() {
    static std::function<void(int)> on_first;
    return on_first;
}
std::atomic<bool> interrupted{false};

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
    if (interrupted.exchange(true)) ExitProcess(static_cast<UINT>(128 + signal));
    first_interrupt()(signal);
    // For Ctrl-C and Ctrl-Break the program goes on. For a closing console Windows ends the
    // program as soon as this returns, so give the cleanup the time the system allows.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) Sleep(INFINITE);
    return TRUE;
}

}  // namespace

void watch_interrupts(std::function<void(int signal)> on_first) {
    first_interrupt() = std::move(on_first);
    SetConsoleCtrlHandler(&on_console_event, TRUE);
}

}  // namespace process
