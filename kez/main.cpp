// kez: messages between coding agents, delivered through the assistant's hooks.
#include <iostream>
#include <string>
#include <vector>

#include "commands.hpp"
#include "platform.hpp"

namespace {

constexpr const char* usage =
    "usage: kez hook-check          hand waiting messages to the assistant (hook input on stdin)\n"
    "       kez hook-idle           mark the agent idle (hook input on stdin)\n"
    "       kez deliver AGENT SENDER  deliver the message on stdin to AGENT\n";

}  // namespace

int main(int argc, char** argv) {
    // Both stream settings come before the first read or write, because sync_with_stdio is only
    // sure to take effect ahead of any input or output.
    kez::use_binary_standard_streams();
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::cerr << usage;
        return 2;
    }
    const std::string& command = args[0];
    // The hook commands take no arguments: "hook-check x" matches neither test and ends below with
    // status 2.
    if (command == "hook-check" && args.size() == 1) return kez::hook_check();
    if (command == "hook-idle" && args.size() == 1) return kez::hook_idle();
    if (command == "deliver") return kez::deliver({args.begin() + 1, args.end()});
    if (command == "--help" || command == "-h") {
        // Usage that was asked for goes to standard output with status 0; after a wrong call it
        // goes to standard error with 2.
        std::cout << usage;
        return 0;
    }
    std::cerr << "kez: unknown command '" << command << "'\n" << usage;
    return 2;
}
