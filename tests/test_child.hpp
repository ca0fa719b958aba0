// The child program of the process runner's tests, built on every platform. Its arguments are
// steps, done in order:
//   out TEXT | err TEXT      write TEXT to standard output or error
//   zeros N out|err          write N zero bytes
//   cat                      copy standard input to standard output until its end
//   close-stdin              close standard input
//   sleep MS
//   env NAME                 print NAME's value (nothing when it is not set)
//   cwd                      print the working directory
//   argv                     print every later argument in brackets, one a line, and stop
//   spawn STEP...            start this program with the later steps, sharing our standard
//                            output and error, and stop without waiting for it
//   exit N                   exit with N (any 32-bit value on Windows, 0 to 255 on POSIX)
// and what only one platform has:
//   fds                      (POSIX) print every open descriptor above 2, one a line
//   write PATH               (POSIX) create PATH and write to it; print "write PATH: ok" or why not
//   signal-parent N          (POSIX) send signal N to the parent; print "signal-parent: ok" or
//                            why not
//   trace-parent             (POSIX) attach to the parent with ptrace, without CAP_SYS_PTRACE;
//                            print "trace-parent: ok" or why not
//   open-tty                 (POSIX) open /dev/tty; print "open-tty: ok" or why not
//   stop-self                (POSIX) stop with SIGSTOP; print "continued" if ever continued
//   beat PATH                (POSIX) append a byte to PATH every 5 ms, forever
//   fork-forever PATH        (POSIX) append a byte to PATH, fork and exit, over and over, a
//                            millisecond apart
//   count NAME               (Windows) print how many variables have NAME, regardless of case
//   handle-absent N          (Windows) exit 1 if this process holds a handle with the value N
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace test_child {

// Does the steps; what main returns. The platform's main calls it with its arguments in UTF-8
// and its standard streams in binary mode.
int run(const std::vector<std::string>& steps);

// One file per platform:
std::string variable(const std::string& name);
void spawn_self(const std::vector<std::string>& steps);
[[noreturn]] void exit_with(long long code);
// Does a step that only this platform has; false when it is not one.
bool platform_step(const std::string& step, const std::function<std::string()>& next);

}  // namespace test_child
