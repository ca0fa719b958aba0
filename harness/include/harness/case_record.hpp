// A case's record: text a running case hands to its report, as test runners capture a test's
// output. The harness shows it only when the case fails, after the failure, on the console (under
// "captured output:") and in JUnit <system-out>.
#pragma once

#include <string>
#include <string_view>

namespace harness {

// Appends to the record of the case running on the calling thread. Outside a case the text is
// dropped.
void attach_to_record(std::string_view text);

namespace detail {
// Used by the harness after each case body.
std::string take_record();
}  // namespace detail

}  // namespace harness
