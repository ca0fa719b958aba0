// The bundled kez as a function: its command line after the program name, and the streams that
// stand for its standard input, output and error. The kez program calls it with its own streams;
// the tests' kez double calls it in its own process, saving a process start at every run (which
// costs more than the run under the sanitizers and under Wine).
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace kez {

struct Streams {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
};

// What a program that embeds kez may choose.
struct Options {
    // hook-check hands over the message files other programs leave in the agent's inbox; without
    // it, it leaves them to whatever polls the inbox.
    bool hand_over_inbox = true;
    // Of those, a hook-check hands over this many at most, the oldest; the rest wait for the next.
    std::size_t inbox_files_at_most = SIZE_MAX;
};

// The exit status kez ends with.
int run(const std::vector<std::string>& args, const Streams& io, const Options& options = {});

}  // namespace kez
