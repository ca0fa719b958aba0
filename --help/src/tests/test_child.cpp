/*
 * Carries out a list of steps given as strings, so that a test can make a child process write,
 * read, sleep, report its surroundings or exit on demand. One loop takes the steps in order, each
 * drawing its arguments from the strings after it. A step the loop does not know goes to
 * platform_step, which like variable, spawn_self and exit_with is defined per platform.
 */
#include "test_child.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <thread>

namespace test_child {
namespace {

void write_all(std::FILE* stream, std::string_view bytes) {
    // Flushing at once lets a reader see these bytes before a later step such as sleep.
    if (std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size() ||
        std::fflush(stream) != 0) {
        std::exit(90);
    }
}

}  // namespace

int run(const std::vector<std::string>& steps) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const std::string& step = steps[i];
        // Advances i, so the loop does not take an argument for a step. Past the end it gives an
        // empty string, which the numeric steps read as 0.
        const auto next = [&] { return i + 1 < steps.size() ? steps[++i] : std::string(); };
        if (step == "out") {
            write_all(stdout, next());
        } else if (step == "err") {
            write_all(stderr, next());
        } else if (step == "zeros") {
            const std::string zeros(std::strtoul(next().c_str(), nullptr, 10), '\0');
            write_all(next() == "err" ? stderr : stdout, zeros);
        } else if (step == "cat") {
            char buffer[65536];
            for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) {
                write_all(stdout, std::string_view(buffer, n));
            }
        } else if (step == "close-stdin") {
            std::fclose(stdin);
        } else if (step == "sleep") {
            std::this_thread::sleep_for(
                std::chrono::milliseconds(std::strtoul(next().c_str(), nullptr, 10)));
        } else if (step == "env") {
            write_all(stdout, variable(next()));
        } else if (step == "cwd") {
            const std::u8string dir = std::filesystem::current_path().u8string();
            write_all(stdout, std::string(dir.begin(), dir.end()));
        } else if (step == "argv") {
            for (++i; i < steps.size(); ++i) write_all(stdout, "[" + steps[i] + "]\n");
        } else if (step == "spawn") {
            // With the steps out, a, spawn, sleep, 500, the new process gets sleep and 500, and
            // this one ends with 0 without sleeping.
            spawn_self({steps.begin() + static_cast<std::ptrdiff_t>(i) + 1, steps.end()});
            return 0;
        } else if (step == "exit") {
            exit_with(std::strtoll(next().c_str(), nullptr, 10));
        } else if (!platform_step(step, next)) {
            write_all(stderr, "unknown step " + step + "\n");
            return 99;
        }
    }
    return 0;
}

}  // namespace test_child
