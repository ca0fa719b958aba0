// Keeping what a case made on disk for the user to open (--keep-sandbox). The harness does not know
// what a case makes: it carries the user's choice to the running case and names in the report
// every path the case says it kept.
#pragma once

#include <string>
#include <vector>

namespace harness {

enum class KeepSandbox { none, failed, all };

// The choice of the run in progress (none outside a run).
KeepSandbox keep_sandbox_choice();
// Names `path` in the report of the case running on the calling thread, passed or failed.
void report_kept_sandbox(std::string path);

namespace detail {
void set_keep_sandbox_choice(KeepSandbox choice);
std::vector<std::string> take_kept_sandboxes();
}  // namespace detail

}  // namespace harness
