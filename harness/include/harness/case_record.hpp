// Text a running case hands to its report, as test runners capture a test's output: the harness
// shows it only when the case fails, after the failure, on the console and in JUnit <system-out>.
#pragma once

#include <string>
#include <string_view>

namespace harness {

// Appends to the captured output of the case running on the calling thread. Outside a case the
// text is kept until a case starts on this thread, which discards it.
void attach_output(std::string_view text);

namespace detail {
// Used by the harness around each case body.
void clear_captured_output();
std::string take_captured_output();
}  // namespace detail

}  // namespace harness
