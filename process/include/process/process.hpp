// Starting a child process with three pipes, feeding it, draining it and waiting for it.
//
// Pipe ends never leak between children: a child started by one thread never holds the pipe ends
// of a child that another thread starts at the same moment (otherwise a read to end of file would
// wait for a stranger). On POSIX every pipe is created close-on-exec and the child closes every
// descriptor from 3 up before exec; on Windows the child inherits exactly its three handles.
//
// Pitfalls, by design:
//  - A child that stops reading its standard input (closes it, or exits before reading) is no
//    error: writing stops, the pipe is closed, and the child's outputs and exit status are
//    collected as usual, so the caller judges the child by what it did. On POSIX, SIGPIPE is
//    ignored in this process from the first spawn on so that such a write fails with EPIPE
//    instead of killing us; the child gets SIGPIPE back at its default action and an empty mask.
//  - A missing or non-executable program makes spawn() throw SpawnError naming the program and the
//    system's reason ("/opt/kez/bin/kez: No such file or directory").
//  - Each child leads a process group of its own, so stopping it also stops the grandchildren it
//    left holding its pipes. On Linux this process also becomes a child subreaper at the first
//    spawn: what a child leaves behind, even in a session of its own, comes to us rather than to
//    init, so a limit on reading kills whatever descendant holds the outputs, and
//    stop_all_children() every descendant. Who reaps those inherited processes is the caller's
//    business (watch_interrupts does). Nothing stops a child unless asked: without a limit, reading
//    waits for end of file on both outputs (which a grandchild holding them delays) and waiting
//    waits for the exit.
//  - On POSIX each child leads a session of its own: it has no controlling terminal, so reading
//    or setting up a terminal cannot stop it (the kernel drops SIGTSTP, SIGTTIN and SIGTTOU for
//    its group). A child that stops all the same (SIGSTOP) is noticed within 100 ms while its
//    outputs are read, or while it is waited for, killed with its process group (and cgroup), and
//    reported (ExitStatus::stopped_by); nothing waits on it forever.
//  - A Command with a Confinement, on Linux with Landlock, runs with writes limited to the
//    directories it names (see Confinement); elsewhere it runs unconfined, and confinement()
//    says so. A Command with a ProcessScope is ended with it, whatever it started (see there).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace process {

// What the kernel lets an untrusted child and everything it starts do, on Linux with Landlock:
// write (create, remove, rename, link, truncate) only below `writable_directories` and to
// /dev/null, read and run anything else; send no signal to, trace no process of, and reach no
// abstract UNIX socket of anyone outside the child's own processes. Each directory is opened when
// the child is started, without following a link at its last name; one that cannot be opened makes
// spawn() throw SpawnError. The rules are fixed before the child runs: a directory moved later
// stays the one that may be written.
struct Confinement {
    std::vector<std::string> writable_directories;
};

// Whether this system confines a child as Confinement says, asked once per process.
struct ConfinementSupport {
    bool files = false;    // writes limited to the writable directories
    bool signals = false;  // signals, tracing and abstract sockets limited to the child's processes
    // Why not everything is (empty when it is): "the kernel offers no Landlock", "Landlock ABI 5
    // does not scope signals".
    std::string missing;
};
const ConfinementSupport& confinement();

class ProcessScope;

struct Command {
    std::string program;            // run as given, never looked up on PATH
    std::vector<std::string> args;  // after argv[0], which is `program`
    // Added to this process's environment, or replacing variables of the same name there (names
    // compare case-insensitively on Windows); every other variable is inherited unchanged.
    std::vector<std::pair<std::string, std::string>> env;
    // Unset: the child may do whatever this process may.
    std::optional<Confinement> confinement{};
    // Where the child and all it starts are kept, to be ended together; it must outlive the Child.
    // Null: only the child's process group (and, at stop_all_children(), every descendant).
    ProcessScope* scope = nullptr;
};

// The processes that children started in one scope leave behind, ended together with the scope
// (a test case's, say) rather than left running until the whole program ends.
//
// On Linux, where this process may make cgroups (cgroup v2: as root, or below a delegated cgroup),
// every child starts in a cgroup of its own inside the scope's, entered before it runs: nothing it
// starts can leave it, whatever session, group or parent it takes, so end() kills every one at
// once (cgroup.kill) and a process that forks and exits over and over is caught too. Elsewhere,
// end() stops (SIGSTOP) and then kills, again and again until none is left, every descendant in a
// session or process group of the scope's children or below them, and every process inherited as
// a child subreaper (whose parent ended, so whose scope is unknown) with its process group, but
// for those in the group or session of a child still running; a process that keeps escaping for
// 2 s is left to stop_all_children(). On Windows, which ends each child with its job, end()
// does nothing.
class ProcessScope {
  public:
    enum class Cgroups { where_possible, never };
    // `never`: the fallback, even where cgroups could be made (for its tests).
    explicit ProcessScope(Cgroups cgroups = Cgroups::where_possible);
    ~ProcessScope();  // end()
    ProcessScope(const ProcessScope&) = delete;
    ProcessScope& operator=(const ProcessScope&) = delete;

    // Kills what is left of the scope's children and what they started, and waits until it is
    // gone. Children of the scope not yet waited for are killed too; waiting for them still works.
    void end() noexcept;
    // Whether the scope's children run in cgroups (see above); false before the first child.
    bool uses_cgroups() const;

    struct State;  // the platform's
    State& platform_state() { return *state_; }

  private:
    std::unique_ptr<State> state_;
};

// Whether children in a ProcessScope can get cgroups of their own here, asked once per process,
// and why not (empty when they can).
std::string why_no_cgroups();

class ProcessError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};
// "<program>: <reason>".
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
// stop_all_children() ran while the outputs were being read: the outputs ended because the child
// and what it left were killed, so what was read proves nothing about the child (a leftover that
// would have held them past a limit, for one, was cut short).
class ReadInterrupted : public PipeError {
    using PipeError::PipeError;
};

// Each output is kept up to a limit (see Child::read_outputs); what came after it is counted and
// dropped, so a child that writes without end costs us the limit, not the bytes.
struct ChildOutput {
    std::string stdout_bytes;
    std::string stderr_bytes;
    std::uint64_t stdout_left_out = 0;  // bytes past the limit, read and dropped
    std::uint64_t stderr_left_out = 0;
    // Only with a limit on reading after the exit: the child had exited but something it left
    // behind still held an output open when the limit ran out (its process group was then killed).
    bool held_after_exit = false;
};

// How much of each output read_outputs keeps unless told otherwise.
inline constexpr std::size_t default_kept_output_bytes = 16 * 1024 * 1024;

// The exit status, or -1 when the child ended without one (killed by a signal).
using ExitCode = std::int32_t;

struct ExitStatus {
    ExitCode code = -1;
    int signal = 0;  // the signal that ended the child, when code is -1 on POSIX; else 0
    // The signal that stopped the child (SIGSTOP, SIGTSTP, SIGTTIN, SIGTTOU), after which it was
    // killed (POSIX only); else 0.
    int stopped_by = 0;
};

// "SIGKILL" for 9; "signal N" for a number without a name.
std::string signal_name(int signal);

class Child {
  public:
    // Throws SpawnError when the program cannot be started, or when stop_all_children() has run.
    static Child spawn(const Command& command);
    // A Child destroyed or assigned over before wait() returned kills the child with its process
    // group (on Windows its job) and waits for it, so no child is left running or unreaped.

    Child(Child&&) noexcept;
    Child& operator=(Child&&) noexcept;
    ~Child();

    // Writes `input`: partial writes are continued, interrupted ones repeated. Returns how many
    // bytes the child took: fewer than all only when it stopped reading, after which the input
    // is closed. Any other failure throws PipeError and closes every pipe; the child is then
    // neither waited for nor stopped.
    std::size_t write_input(std::string_view input);
    void close_input();
    // Reads both outputs to their ends at the same time, so a child filling one pipe while we
    // would be blocked on the other cannot stall. With `after_exit`, outputs still open that long
    // after the child itself exited are given up (see ChildOutput::held_after_exit). Each output
    // keeps its first `keep` bytes and counts the rest (reading goes on to the end, so the child is
    // never blocked on a full pipe); what is kept never takes more than `keep` bytes of memory.
    // Throws PipeError; ReadInterrupted when stop_all_children() ran before the outputs ended;
    // std::bad_alloc when even the kept bytes do not fit.
    ChildOutput read_outputs(std::optional<std::chrono::milliseconds> after_exit = std::nullopt,
                             std::size_t keep = default_kept_output_bytes);
    // Waits, with no time limit. Throws WaitError.
    ExitStatus wait();
    // Whether the child itself has ended, without waiting and without collecting its status; safe
    // to call from another thread while this one reads or writes, but not once wait() returned.
    bool has_exited() const;

    struct State;  // the platform's handles

  private:
    explicit Child(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

struct ProcessResult {
    ChildOutput output;
    ExitCode code = -1;
    int signal = 0;
};

// spawn, write_input, close_input, read_outputs, wait.
ProcessResult run_process(const Command& command, std::string_view input);

// Kills the process group of every child that is still running and makes later spawns fail; for
// an interrupted run. Safe to call from any thread.
void stop_all_children();

}  // namespace process
