#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "test_platform.hpp"

namespace test_platform {

const process::ExitCode abnormal_end_code = -1;

void end_abnormally(int signal) {
    std::cout.flush();
    ::kill(::getpid(), signal);
    std::abort();
}

void leave_child_holding_stdout(int ms) {
    if (::fork() == 0) {
        const timespec duration{ms / 1000, (ms % 1000) * 1'000'000L};
        ::nanosleep(&duration, nullptr);
        ::_exit(0);
    }
}

bool hold_output_if_asked(int, char**) { return false; }

void use_binary_standard_streams() {}

const int kill_signal = SIGKILL, pipe_signal = SIGPIPE;

std::string no_such_file_text() { return "No such file or directory"; }

const char* const temp_dir_variable = "TMPDIR";

void set_env(const std::string& name, const std::string& value) {
    ::setenv(name.c_str(), value.c_str(), 1);
}

void unset_env(const std::string& name) { ::unsetenv(name.c_str()); }

}  // namespace test_platform
