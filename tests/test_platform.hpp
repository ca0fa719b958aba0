// What the project's tests do differently per platform; one file per platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "process/process.hpp"

namespace test_platform {

// The exit code the runner reports for a child that ended abnormally: -1 on POSIX (killed by a
// signal); on Windows, which has no signals, the status of the crash (0xC0000005, negative).
extern const process::ExitCode abnormal_end_code;

// Ends this process the way a crash or a kill does: by `signal` on POSIX, with an access
// violation's status on Windows.
[[noreturn]] void end_abnormally(int signal);
// SIGKILL and SIGPIPE, which Windows does not define.
extern const int kill_signal, pipe_signal;

// Starts a process that holds this one's standard output open for `ms` milliseconds after this
// one has exited. On Windows it is this same program started again, so its main() must call
// hold_output_if_asked() first.
void leave_child_holding_stdout(int ms);
bool hold_output_if_asked(int argc, char** argv);

// Who sends a signal for send_signal: this process; a grandchild that left this process's session
// first; a child that sends it and is reaped by us at once, so the sender is gone before the
// receiver can look at it; or this process queueing it (sigqueue) with the sender pid forged as 1.
enum class SignalSender { self, detached_grandchild, helper, queued_as_init };
// POSIX: sends `signal` to `pid` from `sender`; whatever process sent it is gone when this returns.
// Windows has no signals: nothing.
void send_signal(std::int64_t pid, int signal, SignalSender sender);
// POSIX: whether this process can attach to `pid` with ptrace as a user without CAP_SYS_PTRACE
// would (root's other rights kept); attached, it stays so until this process ends. Windows: false.
bool can_trace(std::int64_t pid);
// POSIX: leaves a grandchild in a session of its own (setsid), living `ms` milliseconds, holding
// this process's standard output and error only when `holding_output`. Windows: nothing.
void leave_detached_grandchild(int ms, bool holding_output);

// Spends `ms` milliseconds of this process's CPU time, busy. std::clock() would not do on Windows,
// where it counts time since the program started, CPU or not.
void spend_cpu(int ms);

// Standard streams carry bytes unchanged (no "\r\n" on Windows).
void use_binary_standard_streams();

// The system's text for a missing file: "No such file or directory" on POSIX.
std::string no_such_file_text();

// How many children a test starts to catch a race that shows once in many runs: starting one takes
// about a millisecond on POSIX and some fifty under Wine.
extern const int race_repeats;

// The variable the system's temporary directory is taken from: TMPDIR, or TMP on Windows.
extern const char* const temp_dir_variable;
void set_env(const std::string& name, const std::string& value);
void unset_env(const std::string& name);

// The longest spool path SQLite opens: its default file system's longest path (512 bytes on
// POSIX, 1040 on Windows) less the "-journal" it must be able to add.
extern const std::size_t sqlite_longest_path;
// Whether SQLite is given the spool's own path (Windows), which that limit bounds, rather than a
// short name through the perch directory the suite holds (POSIX).
extern const bool sqlite_opens_the_spool_path;

// Whether /bin/sh and /dev/full are there (POSIX), for tests that need a shell's redirections.
// Whether a file name may hold control characters (ESC, line feed): not on Windows.
extern const bool names_may_hold_control_characters;
extern const bool has_posix_shell;

// What a real XML parser finds wrong with `document`; empty when it is well-formed. On POSIX it
// is xmllint (libxml2); on Windows it is XmlLite, which every Windows has. Wine's XmlLite checks
// the structure but lets characters outside XML 1.0 through; the POSIX builds check those.
std::string xml_problems(const std::string& document);

// Runs `body` with this process's files limited to `bytes` (a write beyond fails as on a full
// disk); returns why that cannot be done here, or nothing once it ran.
std::string with_file_size_limit(std::size_t bytes, const std::function<void()>& body);

// How many of this process's descriptors open on `file` a child it starts would inherit; nothing
// where the system does not list them (Windows, where a handle is inherited only when made so).
std::optional<int> inheritable_descriptors_on(const std::filesystem::path& file);

// Why a program here cannot leave a loop of symbolic links; empty when it can.
std::string why_no_link_loops();

// Makes `program` with `args` run as a user without privileges who owns `dir`, when this process
// is root (root ignores permissions, so a test of them needs someone else). Returns why that
// cannot be done here, or nothing when the command is ready.
std::string run_unprivileged(std::string& program, std::vector<std::string>& args,
                             const std::filesystem::path& dir);

}  // namespace test_platform
