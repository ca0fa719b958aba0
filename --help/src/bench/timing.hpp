// Small helpers the benchmarks share: a stopwatch and medians.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace bench {

// Reads the monotonic clock on both sides of the call, so a change to the system time cannot skew
// the result.
inline double seconds_of(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Sorts its own copy, leaving the caller's order alone; {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5.
inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

inline void verdict(const char* what, double value, double target, bool lower_is_better = true) {
    // A value equal to the target counts as met in either direction.
    const bool met = lower_is_better ? value <= target : value >= target;
    std::printf("%-40s %8.3f  (target %s %.3f: %s)\n", what, value,
                lower_is_better ? "<=" : ">=", target, met ? "met" : "MISSED");
}

}  // namespace bench
