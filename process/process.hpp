// Starting a child process with three pipes, feeding it, draining it and waiting for it.
//
// Every pipe is created close-on-exec and the child additionally closes every descriptor from 3 up
// before exec, so a child started by one thread never holds the pipe ends of a child that another
// thread starts at the same moment (otherwise a read to end of file would wait for a stranger).
//
// Pitfalls, by design:
//  - SIGPIPE is ignored in this process from the first spawn on (a child that closes its standard
//    input must make our write fail with EPIPE, not kill us). The child gets SIGPIPE back at its
//    default action and an empty signal mask.
//  - A missing or non-executable program makes spawn() throw SpawnError with the system's text
//    ("No such file or directory"); the exec failure is reported by posix_spawn itself.
//  - There is no time limit anywhere: reading waits for end of file on both outputs, which a
//    grandchild holding them open delays, and waiting waits for the exit.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace process {

struct Command {
    std::string program;            // run as given, never looked up on PATH
    std::vector<std::string> args;  // after argv[0], which is `program`
    // Added to this process's environment, or replacing variables of the same name there; every
    // other variable is inherited unchanged.
    std::vector<std::pair<std::string, std::string>> env;
};

class ProcessError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};
class SpawnError : public ProcessError {
    using ProcessError::ProcessError;
};
class WaitError : public ProcessError {
    using ProcessError::ProcessError;
};
// Writing the input or reading the outputs failed; the text is the system's (or "failed to write
// whole buffer" when a write accepted nothing).
class PipeError : public ProcessError {
    using ProcessError::ProcessError;
};

struct ChildOutput {
    std::string stdout_bytes;
    std::string stderr_bytes;
};

// -1 when the child ended without an exit code (killed by a signal); otherwise the exit status.
using ExitCode = std::int32_t;

class Child {
  public:
    // Throws SpawnError when the program cannot be started.
    static Child spawn(const Command& command);

    // Writes all of `input`: partial writes are continued, interrupted ones repeated. Throws
    // PipeError and closes every pipe; the child is then neither waited for nor stopped.
    void write_input(std::string_view input);
    void close_input();
    // Reads both outputs to their ends at the same time, so a child filling one pipe while we
    // would be blocked on the other cannot stall. Throws PipeError.
    ChildOutput read_outputs();
    // Waits, with no time limit. Throws WaitError.
    ExitCode wait();

    Child(Child&&) noexcept;
    Child& operator=(Child&&) noexcept;
    ~Child();

  private:
    // The platform's handles: descriptors and a process id, or Windows handles.
    struct State;
    explicit Child(std::unique_ptr<State> state);

    std::unique_ptr<State> state_;
};

struct ProcessResult {
    ChildOutput output;
    ExitCode code;
};

// spawn, write_input, close_input, read_outputs, wait.
ProcessResult run_process(const Command& command, std::string_view input);

}  // namespace process
