// Faults that leave the spool, between kez's runs, as something the suite must not read or write:
// the table behind a view, or spool.db a link to a database outside the sandbox. kez itself
// keeps working on the real spool: each run puts it back first, runs the bundled kez, and hides it
// again, one run at a time. So whatever reads the view or opens the outside database is the suite.
#pragma once

#include <string>

#include "fault.hpp"

namespace spool_hiding {

// The table renamed away and, in its place, a view over a recursive query that never ends.
extern const fake_kez::Fault endless_view;
// The delivered rows deleted (the contract says mark them), and a view that shows one delivered
// row in place of the table.
extern const fake_kez::Fault deleted_rows_behind_a_view;
// spool.db a symbolic link to $FAKE_KEZ_OUTSIDE/outside.db, a hard link to it, or a symbolic link
// to $FAKE_KEZ_OUTSIDE/never.db, which does not exist.
extern const fake_kez::Fault linked_outside;
extern const fake_kez::Fault hard_linked_outside;
extern const fake_kez::Fault linked_to_a_missing_file;

// The directory the tests make for the link faults: it holds outside.db alone, and must still hold
// exactly that, byte for byte, after the suite ran.
inline const char* const outside_variable = "FAKE_KEZ_OUTSIDE";
inline const std::string outside_file = "outside.db";
// A text in outside.db's row: a report that shows it has read the outside database.
inline const std::string outside_text = "a row outside the sandbox";

}  // namespace spool_hiding
