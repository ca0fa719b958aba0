/*
 * Chooses the command by the first argument and returns its exit status. Usage shown for a bad
 * call goes to the error stream with status 2; usage that was asked for goes to the output stream
 * with status 0.
 */
#include "bundled_kez/run.hpp"

#include "commands.hpp"

namespace kez {
namespace {

constexpr const char* usage =
    "usage: kez hook-check          hand waiting messages to the assistant (hook input on stdin)\n"
    "       kez hook-idle           mark the agent idle (hook input on stdin)\n"
    "       kez deliver AGENT SENDER  deliver the message on stdin to AGENT\n";

}  // namespace

int run(const std::vector<std::string>& args, const Streams& io, const Options& options) {
    if (args.empty()) {
        io.err << usage;
        return 2;
    }
    const std::string& command = args[0];
    if (command == "hook-check" && args.size() == 1) return hook_check(io, options);
    if (command == "hook-idle" && args.size() == 1) return hook_idle(io);
    // Unlike the hook commands, deliver is reached with any number of further arguments, none
    // included.
    if (command == "deliver") return deliver({args.begin() + 1, args.end()}, io);
    if (command == "--help" || command == "-h") {
        io.out << usage;
        return 0;
    }
    io.err << "kez: unknown command '" << command << "'\n" << usage;
    return 2;
}

}  // namespace kez
