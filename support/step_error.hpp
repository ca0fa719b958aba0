// A setup step that failed: creating the sandbox or a file, the spool database, starting or
// waiting for kez. Its text is "MESSAGE: UNDERLYING ERROR"; a step with no message of its own uses
// the one generic message below.
#pragma once

#include <stdexcept>
#include <string>

namespace support {

inline constexpr const char* generic_step_message = "setup step failed";

class StepError : public std::runtime_error {
  public:
    StepError(const std::string& message, const std::string& underlying)
        : std::runtime_error(message + ": " + underlying) {}
    explicit StepError(const std::string& underlying)
        : StepError(generic_step_message, underlying) {}
};

}  // namespace support
