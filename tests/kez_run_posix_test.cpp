// Running kez when memory runs out while its outputs are read on threads of their own.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string_view>
#include <vector>

#include "support/kez_run.hpp"
#include "support/step_error.hpp"

namespace {

// The address space this process has mapped, from /proc/self/statm (in pages).
std::size_t mapped_bytes() {
    std::size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Room for the reader thread's stack and a few MiB of output, not for the 16 MiB kept: the
// output's string cannot grow on the reader thread. Exits 0 when the run failed as a step, saying
// why on standard error.
[[noreturn]] void run_out_of_memory_on_a_reader_thread() {
    const rlim_t limit = mapped_bytes() + 20 * 1024 * 1024;
    const rlimit as{limit, limit};
    if (setrlimit(RLIMIT_AS, &as) != 0) _exit(3);
    std::vector<support::KezCall> calls;
    // A writer that needs little memory itself, since it inherits the limit.
    const process::Command writer{"/bin/sh", {"-c", "head -c 40000000 /dev/zero"}, {}};
    calls.push_back({writer, "", "spawn", "wait"});
    try {
        // With `meanwhile`, every run is gathered on a reader thread.
        support::run_together(std::move(calls), std::nullopt, [] {});
    } catch (const support::StepError& e) {
        std::fputs(e.what(), stderr);
        _exit(0);
    } catch (const std::exception& e) {
        std::fputs(e.what(), stderr);
        _exit(4);
    }
    _exit(5);  // it fit after all: the limit proves nothing
}

TEST(RunTogether, RunningOutOfMemoryOnAReaderThreadFailsTheStepNotTheProgram) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve far more address space than a limit here leaves";
#endif
    // Run in a fresh copy of this program, whose heap holds nothing freed by other tests that
    // the limit would let it use again. std::terminate on the reader thread would end it with
    // SIGABRT.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_out_of_memory_on_a_reader_thread(), testing::ExitedWithCode(0),
                "step failed: out of memory while reading its outputs");
}

}  // namespace
