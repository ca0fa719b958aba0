// Reading a child's outputs to their ends, and the limit on reading once the child has exited:
// the same on every platform, on top of output_reader.hpp.
#include <chrono>
#include <optional>

#include "output_reader.hpp"
#include "process/process.hpp"

namespace process {

ChildOutput Child::read_outputs(std::optional<std::chrono::milliseconds> after_exit) {
    ChildOutput output;
    detail::OutputReader reader(*state_, output);
    // Counted from the child's own exit: until then a child that is still working is not cut.
    std::optional<detail::Deadline> give_up_at;
    while (reader.any_open()) {
        if (after_exit && !give_up_at && has_exited()) {
            give_up_at = std::chrono::steady_clock::now() + *after_exit;
        }
        // Checked before every wait, so a leftover that keeps writing cannot hold the read open.
        if (give_up_at && std::chrono::steady_clock::now() >= *give_up_at) {
            reader.stop_holders();
            output.held_after_exit = true;
            break;
        }
        reader.read_some(after_exit && !give_up_at, give_up_at);
    }
    if (detail::stopping_all_children()) {
        throw ReadInterrupted("the run was interrupted while the outputs were being read");
    }
    return output;
}

}  // namespace process
