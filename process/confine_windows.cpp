// Windows offers nothing like Landlock to this program: a child runs unconfined (confinement()
// says so), and each child is ended with its job, so a scope has nothing of its own to end.
#include "process/process.hpp"

namespace process {

const ConfinementSupport& confinement() {
    static const ConfinementSupport none{false, false, "Windows offers no confinement here"};
    return none;
}

struct ProcessScope::State {};

ProcessScope::ProcessScope(Cgroups) : state_(std::make_unique<State>()) {}
ProcessScope::~ProcessScope() = default;
void ProcessScope::end() noexcept {}
bool ProcessScope::uses_cgroups() const { return false; }

std::string why_no_cgroups() { return "Windows has no cgroups"; }

}  // namespace process
