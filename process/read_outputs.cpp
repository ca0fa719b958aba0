// Reading a child's outputs to their ends, and the limit on reading once the child has exited:
// the same on every platform, on top of output_reader.hpp.
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "output_reader.hpp"
#include "process/process.hpp"

namespace process {

namespace detail {
namespace {

// Gives `bytes` room for exactly `capacity`: reserve() rounds a smaller step up to twice the old
// capacity, which would be more than the limit.
void grow_to(std::string& bytes, std::size_t capacity) {
    if (capacity >= 2 * bytes.capacity()) {
        bytes.reserve(capacity);
        return;
    }
    std::string grown;
    grown.reserve(capacity);
    grown.append(bytes);
    bytes.swap(grown);
}

}  // namespace

void OutputSink::append(const char* bytes, std::size_t count) {
    // Most outputs fit here. One that does not gets room for the whole limit at once: pages not yet
    // written take no memory, while growing by doubling would leave each smaller buffer behind in
    // the heap, resident, and take twice the limit at the last step.
    constexpr std::size_t small_output = 64 * 1024;
    const std::size_t room = limit_ - std::min(limit_, kept_.size());
    const std::size_t taken = std::min(room, count);
    const std::size_t needed = kept_.size() + taken;
    if (needed > kept_.capacity()) {
        grow_to(kept_, needed <= small_output ? std::min(limit_, small_output) : limit_);
    }
    kept_.append(bytes, taken);
    left_out_ += count - taken;
}

}  // namespace detail

ChildOutput Child::read_outputs(std::optional<std::chrono::milliseconds> after_exit,
                                std::size_t keep) {
    ChildOutput output;
    detail::OutputSink sinks[2] = {{output.stdout_bytes, output.stdout_left_out, keep},
                                   {output.stderr_bytes, output.stderr_left_out, keep}};
    detail::OutputReader reader(*state_, sinks);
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
