// What reading a child's outputs needs from the platform, each providing it beside its pipes
// (pipes_posix.cpp, pipes_windows.cpp). The policy on top, when to give up on outputs held open
// after the child's exit, is written once, in read_outputs.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "process/process.hpp"

namespace process::detail {

using Deadline = std::chrono::steady_clock::time_point;

// Where one output's bytes go: kept up to a limit, counted past it. The string grows to the limit
// at most, never to the doubled capacity a plain append could reach.
class OutputSink {
  public:
    OutputSink(std::string& kept, std::uint64_t& left_out, std::size_t limit)
        : kept_(kept), left_out_(left_out), limit_(limit) {}
    void append(const char* bytes, std::size_t count);

  private:
    std::string& kept_;
    std::uint64_t& left_out_;
    std::size_t limit_;
};

// Both outputs of a child, read to their ends into `sinks` (standard output, then error). A read
// still in flight when this is destroyed is cancelled, so nothing writes into `output` afterwards.
class OutputReader {
  public:
    OutputReader(Child::State& child, OutputSink (&sinks)[2]);
    ~OutputReader();
    OutputReader(const OutputReader&) = delete;
    OutputReader& operator=(const OutputReader&) = delete;

    // Whether an output has not reached its end yet.
    bool any_open() const;
    // Waits until an output has bytes or has ended, or `until` passes, or, with `watch_exit`, the
    // child may have exited: POSIX cannot wait for that beside the pipes, so it returns every few
    // milliseconds to let the caller look. Then appends what came and closes what ended. Throws
    // PipeError.
    void read_some(bool watch_exit, std::optional<Deadline> until);
    // Kills what holds an output open (the child's process group or job, and on POSIX whatever
    // left the group holding one) and closes both outputs.
    void stop_holders();

  private:
    struct Pipes;  // the platform's
    std::unique_ptr<Pipes> pipes_;
};

// Whether stop_all_children() has run: outputs that ended since may have ended by that.
bool stopping_all_children();

}  // namespace process::detail
