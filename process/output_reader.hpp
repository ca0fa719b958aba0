// What reading a child's outputs needs from the platform, each providing it beside its pipes
// (pipes_posix.cpp, pipes_windows.cpp). The policy on top, when to give up on outputs held open
// after the child's exit, is written once, in read_outputs.cpp.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "process/process.hpp"

namespace process::detail {

using Deadline = std::chrono::steady_clock::time_point;

// Both outputs of a child, read to their ends into `output`. A read still in flight when this is
// destroyed is cancelled, so nothing writes into `output` afterwards.
class OutputReader {
  public:
    OutputReader(Child::State& child, ChildOutput& output);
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
