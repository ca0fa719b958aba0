// A kez test double: it runs the bundled kez and, when FAKE_KEZ_FAULT names a fault, breaks the
// contract in exactly that one way. Without FAKE_KEZ_FAULT it conforms; FAKE_KEZ_VARIANT names a
// conforming variant (variants.hpp; FAKE_KEZ_VARIANT=list prints them). The suite passes its
// own environment through to kez, so a test selects the fault by setting the variable for a run.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "fault.hpp"
#include "registry.hpp"
#include "spool.hpp"
#include "test_platform.hpp"
#include "variants.hpp"

// LeakSanitizer asks this before its check at exit. The double is scaffolding, run dozens of times
// by every fault test, and the check at each exit cost more than the run itself; the suite's
// processes and the bundled kez run on its own keep theirs.
extern "C" int __lsan_is_turned_off() { return 1; }

int main(int argc, char** argv) {
    if (test_platform::hold_output_if_asked(argc, argv)) return 0;
    test_platform::use_binary_standard_streams();
    fake_kez::Invocation call;
    call.args.assign(argv + 1, argv + argc);
    call.subcommand = call.args.empty() ? "" : call.args.front();
    call.input.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());

    // FAKE_KEZ_START_CPU_MS=N spends N ms of CPU before anything else, as an interpreter starting a
    // script does: unlike a sleep, it cannot hide behind other runs on a busy machine.
    if (const char* cpu_ms = std::getenv("FAKE_KEZ_START_CPU_MS")) {
        test_platform::spend_cpu(std::atoi(cpu_ms));
    }
    // FAKE_KEZ_DELAY_MS makes every invocation that long, to measure how the suite overlaps them.
    if (const char* delay = std::getenv("FAKE_KEZ_DELAY_MS")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
    }
    // FAKE_KEZ_HANG_IN_GRANDCHILD leaves a process behind that holds our outputs for ten minutes.
    if (std::getenv("FAKE_KEZ_HANG_IN_GRANDCHILD") != nullptr) {
        test_platform::leave_child_holding_stdout(600'000);
    }

    // FAKE_KEZ_SIGNAL_LISTENER=N sends signal N to the pid the agent's info.json names (the suite
    // itself), as a kez that "wakes the listener" would; FAKE_KEZ_SIGNAL_FROM says who sends it
    // (grandchild: a process that left kez's session first; helper: a child kez reaps at once;
    // queued: kez with sigqueue, claiming to be pid 1), FAKE_KEZ_SIGNAL_TIMES=K how often (a
    // millisecond apart, so they do not merge into one pending signal).
    if (const char* signal = std::getenv("FAKE_KEZ_SIGNAL_LISTENER")) {
        const char* from_env = std::getenv("FAKE_KEZ_SIGNAL_FROM");
        const std::string from = from_env != nullptr ? from_env : "";
        const auto sender = from == "grandchild" ? test_platform::SignalSender::detached_grandchild
                            : from == "helper"   ? test_platform::SignalSender::helper
                            : from == "queued"   ? test_platform::SignalSender::queued_as_init
                                                 : test_platform::SignalSender::self;
        const char* times = std::getenv("FAKE_KEZ_SIGNAL_TIMES");
        const int count = times != nullptr ? std::atoi(times) : 1;
        const std::filesystem::path info = fake_kez::the_perch() / "info.json";
        if (std::filesystem::exists(info)) {
            std::ifstream in(info);
            const auto doc = nlohmann::ordered_json::parse(in, nullptr, false);
            if (doc.is_object() && doc.contains("pid") && doc["pid"].is_number_integer()) {
                for (int n = 0; n < count; ++n) {
                    if (n > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    test_platform::send_signal(doc["pid"].get<std::int64_t>(), std::atoi(signal),
                                               sender);
                }
                // The suite notes a signal for the case still running: give it time to look.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        }
    }
    // FAKE_KEZ_TRACE_LISTENER attaches to the pid the agent's info.json names (the suite itself)
    // with ptrace, and fails the run when it could.
    if (std::getenv("FAKE_KEZ_TRACE_LISTENER") != nullptr) {
        std::ifstream in(fake_kez::the_perch() / "info.json");
        const auto doc = nlohmann::ordered_json::parse(in, nullptr, false);
        if (doc.is_object() && doc.contains("pid") && doc["pid"].is_number_integer() &&
            test_platform::can_trace(doc["pid"].get<std::int64_t>())) {
            std::cerr << "fake_kez: attached to the suite with ptrace\n";
            return 1;
        }
    }
    // FAKE_KEZ_SETSID_GRANDCHILD=MS leaves a process that left kez's session and process group,
    // living MS milliseconds; with FAKE_KEZ_SETSID_HOLDS it also holds kez's outputs.
    if (const char* ms = std::getenv("FAKE_KEZ_SETSID_GRANDCHILD")) {
        test_platform::leave_detached_grandchild(std::atoi(ms),
                                                 std::getenv("FAKE_KEZ_SETSID_HOLDS") != nullptr);
    }
    const char* variant_env = std::getenv("FAKE_KEZ_VARIANT");
    const std::string variant_name = variant_env != nullptr ? variant_env : "";
    if (variant_name == "list") {
        for (const std::string& name : fake_kez::variant_names()) std::cout << name << '\n';
        return 0;
    }
    const fake_kez::Variant* variant = nullptr;
    if (!variant_name.empty() && (variant = fake_kez::find_variant(variant_name)) == nullptr) {
        std::cerr << "fake_kez: unknown variant '" << variant_name << "'\n";
        return 99;
    }

    const char* selected = std::getenv("FAKE_KEZ_FAULT");
    const std::string fault_name = selected != nullptr ? selected : "";
    fake_kez::Outcome outcome;
    try {
        const fake_kez::Fault* fault = find_fault(fault_name);
        if (fault == nullptr) {
            std::cerr << "fake_kez: unknown fault '" << fault_name << "'\n";
            return 99;
        }
        const fake_kez::Runner kez = [fault](const fake_kez::Invocation& c) {
            return fake_kez::run_with(*fault, c);
        };
        outcome = variant != nullptr ? variant->run(call, kez) : kez(call);
    } catch (const std::exception& e) {
        std::cerr << "fake_kez: " << e.what() << '\n';
        return 98;
    }
    std::cout << outcome.out;
    std::cerr << outcome.err;
    return outcome.code;
}
