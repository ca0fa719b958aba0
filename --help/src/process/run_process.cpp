/*
 * Runs one command to its end; input is closed before reading, so a child waiting for its end can
 * finish.
 */
#include "process/process.hpp"

namespace process {

ProcessResult run_process(const Command& command, std::string_view input) {
    Child child = Child::spawn(command);
    child.write_input(input);
    child.close_input();
    ChildOutput output = child.read_outputs();
    const ExitStatus status = child.wait();
    return {std::move(output), status.code, status.signal};
}

}  // namespace process
