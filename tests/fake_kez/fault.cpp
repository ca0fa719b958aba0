#include "fault.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "process/process.hpp"

namespace fake_kez {

namespace {

// The bundled kez under the double skips AddressSanitizer's leak check at exit, as the double
// does (main.cpp): the fault tests run it dozens of times a row, where the check costs more
// than the run. The bundled kez's own leaks are checked where the suite runs it directly.
std::pair<std::string, std::string> without_leak_check() {
    const char* options = std::getenv("ASAN_OPTIONS");
    const std::string given = options != nullptr ? options : "";
    return {"ASAN_OPTIONS", given + (given.empty() ? "" : ":") + "detect_leaks=0"};
}

}  // namespace

Outcome run_real_kez(const Invocation& call) {
    process::Command command{BUNDLED_KEZ_PATH, call.args, {without_leak_check()}};
    const process::ProcessResult result = process::run_process(command, call.input);
    return {result.output.stdout_bytes, result.output.stderr_bytes, result.code};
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
