// A step of a case that failed: building the sandbox, seeding or querying the spool, starting or
// waiting for kez, and examining what kez left. Its text is "MESSAGE: UNDERLYING ERROR"; a step
// with no message of its own uses the generic message below, which is true of every step (steps
// run before and after kez alike, so it must not blame either).
#pragma once

#include <stdexcept>
#include <string>

namespace support {

inline constexpr const char* generic_step_message = "step failed";

class StepError : public std::runtime_error {
  public:
    StepError(const std::string& message, const std::string& underlying)
        : std::runtime_error(message + ": " + underlying) {}
    explicit StepError(const std::string& underlying)
        : StepError(generic_step_message, underlying) {}
};

}  // namespace support
