#include <chrono>
#include <iterator>

#include "commands.hpp"
#include "layout.hpp"
#include "spool.hpp"

namespace kez {
namespace {

int refuse(const std::string& reason, const Streams& io) {
    io.err << "kez: deliver: " << reason << '\n';
    return 2;
}

}  // namespace

int deliver(const std::vector<std::string>& args, const Streams& io) {
    if (args.size() != 2) return refuse("usage: kez deliver AGENT SENDER < MESSAGE", io);
    const std::string& agent = args[0];
    const std::string& sender = args[1];
    if (!is_valid_name(agent)) return refuse("invalid agent name '" + agent + "'", io);
    // The sender's name is only stored, never a path: any name but none at all will do.
    if (sender.empty()) return refuse("the sender's name is empty", io);
    const std::optional<std::filesystem::path> root = data_root();
    if (!root) return refuse("neither ZMT_HOME nor HOME is set", io);
    const std::filesystem::path perch = *root / agent;
    std::error_code ec;
    if (!std::filesystem::is_directory(perch, ec))
        return refuse("unknown agent '" + agent + "'", io);

    std::string message((std::istreambuf_iterator<char>(io.in)), std::istreambuf_iterator<char>());
    // The line feed that ends the last line is how text arrives on a pipe, not part of the message.
    if (!message.empty() && message.back() == '\n') message.pop_back();
    if (message.empty()) return refuse("empty message", io);

    try {
        // A sender would rather wait than retry: deliver waits longer than the hooks.
        Spool spool(perch / spool_file, /*create=*/true, std::chrono::seconds(5));
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        spool.add(sender, message, now, 0);
    } catch (const SpoolError& e) {
        io.err << "kez: deliver: " << e.what() << '\n';
        return 1;
    }
    if (!touch(perch / has_messages_marker)) {
        io.err << "kez: deliver: could not create " << has_messages_marker << '\n';
        return 1;
    }
    return 0;
}

}  // namespace kez
