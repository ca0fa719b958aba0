/*
 * Builds kez inbox messages, from file name to bytes, and writes them below a perch, handing back
 * the path so that a case can look at the file afterwards.
 */
#include "support/inbox.hpp"

#include "support/files.hpp"
#include "support/kez_names.hpp"
#include "support/step_error.hpp"

namespace support {

std::string inbox_message_name(std::chrono::system_clock::time_point now) {
    const auto since_epoch =
        std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    if (since_epoch < 0) throw StepError("the system clock is set before the Unix epoch");
    // No zero padding: 5 ns after the epoch gives "5-99999.msg", so byte order matches time order
    // only between counts with equally many digits.
    return std::to_string(since_epoch) + "-99999.msg";
}

SandboxPath write_inbox_message(const SandboxPath& perch) {
    const SandboxPath path =
        perch / kez::inbox_dir / inbox_message_name(std::chrono::system_clock::now());
    write_file(path, inbox_message_content);
    return path;
}

SandboxPath place_inbox_message(const SandboxPath& perch, std::string_view name,
                                std::string_view sender, std::string_view text) {
    const SandboxPath path = perch / kez::inbox_dir / name;
    // Renamed into place once whole, so a kez already reading the inbox never sees half a message.
    place_file(path, inbox_message_bytes(sender, text));
    return path;
}

std::string inbox_message_bytes(std::string_view sender, std::string_view text) {
    // Sender "a" and text "hi" give "__REPLY_TO__:a", a line feed, then "hi"; nothing is escaped
    // or added at the end.
    return "__REPLY_TO__:" + std::string(sender) + "\n" + std::string(text);
}

}  // namespace support
