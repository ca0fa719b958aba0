#include "fault.hpp"

#include <filesystem>
#include <sstream>
#include <utility>

#include "bundled_kez/run.hpp"

namespace fake_kez {

// In this process: a process of its own for the bundled kez would double the cost of every run
// of the double, which under the sanitizers and under Wine is mostly the cost of starting one.
Outcome run_real_kez(const Invocation& call) {
    std::istringstream in(call.input);
    std::ostringstream out, err;
    const int code =
        kez::run(call.args, {in, out, err}, {call.hand_over_inbox, call.inbox_files_at_most});
    return {out.str(), err.str(), code};
}

Fault after(std::string name, std::string subcommand, Fault::After change) {
    return {std::move(name), std::move(subcommand), change, nullptr};
}

Fault instead(std::string name, std::string subcommand, Fault::Instead run) {
    return {std::move(name), std::move(subcommand), nullptr, run};
}

Outcome run_with(const Fault& fault, const Invocation& call) {
    if (fault.subcommand != call.subcommand && fault.subcommand != every_subcommand) {
        return run_real_kez(call);
    }
    if (fault.instead != nullptr) return fault.instead(call);
    Outcome o = run_real_kez(call);
    if (fault.after != nullptr) fault.after(call, o);
    return o;
}

}  // namespace fake_kez

void PrintTo(const FaultRow& row, std::ostream* out) { *out << '"' << row.fault.name << '"'; }

std::string unequal(const std::string& message, int found, int expected) {
    return (message.empty() ? "" : message + "\n") + "found: " + std::to_string(found) +
           "\nexpected: " + std::to_string(expected);
}

std::string in_sandbox(const std::string& relative) {
    namespace fs = std::filesystem;
    return (fs::path("{sandbox}") / fs::path(relative).make_preferred()).string();
}
