// Keeping what a case made on disk for the user to open (--keep-sandbox). The harness does not know
// what a case makes: it hands the user's choice to each case in its context and names in the report
// every path the case says it kept (see case_context.hpp).
#pragma once

namespace harness {

enum class KeepSandbox { none, failed, all };

}  // namespace harness
