// Message files other programs leave in an agent's inbox: named "<digits>-<digits>.msg", holding
// "__REPLY_TO__:<sender>", a line feed and the text. hook-check hands them over with the spool's
// messages; a file is claimed (renamed to a name of this run's own) before it is read, so that of
// hook-checks running at once only one hands it over.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "spool.hpp"

namespace kez {

// Whether perch/inbox holds a well-formed message file that an InboxClaim would take.
bool has_message_files(const std::filesystem::path& perch);

class InboxClaim {
  public:
    // Claims every well-formed message file in perch/inbox. A link, anything but a regular file
    // with one link, or a file not in the format above is left where it is, untouched.
    explicit InboxClaim(const std::filesystem::path& perch);
    // Puts every claimed file back under its own name unless handed_over() was called, so a
    // hook-check that could not hand them over leaves them for the next one.
    ~InboxClaim();
    InboxClaim(const InboxClaim&) = delete;
    InboxClaim& operator=(const InboxClaim&) = delete;

    // Oldest first (by the time in the name).
    const std::vector<SpoolMessage>& messages() const { return messages_; }
    // Their texts are out: the claimed files are removed.
    void handed_over();

  private:
    struct Claimed {
        std::filesystem::path original, claimed;
    };
    std::vector<Claimed> files_;
    std::vector<SpoolMessage> messages_;
};

}  // namespace kez
