// A kez test double: it runs the bundled kez and then, when FAKE_KEZ_FAULT names a fault, breaks
// the contract in exactly that one way. Without FAKE_KEZ_FAULT it conforms. The suite passes its
// own environment through to kez, so a test selects the fault by setting the variable for a run.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace fs = std::filesystem;

namespace {

struct Invocation {
    std::string subcommand;
    std::vector<std::string> args;  // the whole command line after the program name
    std::string input;
};

struct Outcome {
    std::string out, err;
    int code = 0;
};

Outcome run_real_kez(const Invocation& call) {
    support::Command command{BUNDLED_KEZ_PATH, call.args, {}};
    const support::ProcessResult result = support::run_process(command, call.input);
    return {result.output.stdout_bytes, result.output.stderr_bytes, result.code};
}

fs::path data_root() {
    const char* zmt_home = std::getenv("ZMT_HOME");
    return fs::path(zmt_home != nullptr ? zmt_home : "") / "kezery";
}

// Each sandbox holds one agent, so its perch is the only directory below the data root.
fs::path the_perch() {
    for (const fs::directory_entry& entry : fs::directory_iterator(data_root())) {
        if (entry.is_directory()) return entry.path();
    }
    throw std::runtime_error("fake_kez: no perch below " + data_root().string());
}

[[noreturn]] void die_by_signal(int signal) {
    std::cout.flush();
    ::kill(::getpid(), signal);
    std::abort();
}

struct Fault {
    std::string subcommand;  // the fault applies to this subcommand only; the others conform
    std::function<Outcome(const Invocation&)> run;
};

const std::map<std::string, Fault>& faults() {
    static const std::map<std::string, Fault> table{
        // hook-idle exits 0 but never marks the agent idle.
        {"idle_leaves_no_marker", {"hook-idle", [](const Invocation& call) {
             Outcome o = run_real_kez(call);
             fs::remove(the_perch() / ".idle-ready");
             return o;
         }}},
        // hook-idle marks the agent idle with a directory instead of a file (still a marker).
        {"idle_marker_is_directory", {"hook-idle", [](const Invocation& call) {
             Outcome o = run_real_kez(call);
             fs::remove(the_perch() / ".idle-ready");
             fs::create_directory(the_perch() / ".idle-ready");
             return o;
         }}},
        {"idle_exits_1", {"hook-idle", [](const Invocation& call) {
             Outcome o = run_real_kez(call);
             o.code = 1;
             return o;
         }}},
        // hook-check fails with exit code 1 and does nothing at all.
        {"check_exits_1_doing_nothing", {"hook-check", [](const Invocation&) {
             return Outcome{"", "kez: simulated failure\n", 1};
         }}},
        {"check_killed_by_signal", {"hook-check", [](const Invocation&) -> Outcome {
             die_by_signal(SIGKILL);
         }}},
        {"idle_killed_by_sigpipe", {"hook-idle", [](const Invocation&) -> Outcome {
             die_by_signal(SIGPIPE);
         }}},
        // Both hooks add bytes that are not UTF-8 to both outputs.
        {"check_writes_invalid_utf8", {"hook-check", [](const Invocation& call) {
             Outcome o = run_real_kez(call);
             o.out += "\xff\xfe";
             o.err += "\xc0\xaf";
             return o;
         }}},
        {"idle_writes_invalid_utf8", {"hook-idle", [](const Invocation& call) {
             Outcome o = run_real_kez(call);
             o.out += "\xff";
             o.err += "\xed\xa0\x80";
             return o;
         }}},
    };
    return table;
}

}  // namespace

int main(int argc, char** argv) {
    Invocation call;
    call.args.assign(argv + 1, argv + argc);
    call.subcommand = call.args.empty() ? "" : call.args.front();
    call.input.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());

    const char* selected = std::getenv("FAKE_KEZ_FAULT");
    const std::string fault_name = selected != nullptr ? selected : "";
    Outcome outcome;
    try {
        const auto fault = faults().find(fault_name);
        if (!fault_name.empty() && fault == faults().end()) {
            std::cerr << "fake_kez: unknown fault '" << fault_name << "'\n";
            return 99;
        }
        if (fault != faults().end() && fault->second.subcommand == call.subcommand) {
            outcome = fault->second.run(call);
        } else {
            outcome = run_real_kez(call);
        }
    } catch (const std::exception& e) {
        std::cerr << "fake_kez: " << e.what() << '\n';
        return 98;
    }
    std::cout << outcome.out;
    std::cerr << outcome.err;
    return outcome.code;
}
