// Text that the code under test wrote, made fit for a report: decoded, bounded and, for a
// terminal, with every control character escaped.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace harness {

// Bytes as a terminal shows them faithfully, and cannot be steered by: well-formed UTF-8 stays as
// it is; each byte that is not part of a well-formed sequence is written as \xNN (so the bytes
// can be read back, and a U+FFFD that was really there is told apart), and so are C0 controls
// other than tab and line feed, and DEL; C1 controls (U+0080 to U+009F, which some terminals obey
// like ESC sequences) are written as \u00NN.
std::string terminal_text(std::string_view bytes);

// The same for a name the code under test chose (a file it renamed, say), shown within a line of
// ours: tab and line feed are escaped too, so a name cannot start a line that looks like ours.
std::string terminal_name(std::string_view bytes);

// At most `limit` bytes of `text`, cut where a UTF-8 sequence begins, then a line saying how many
// bytes were left out; shorter text is returned as it is.
std::string bounded_text(std::string text, std::size_t limit);

// A failure text is kept up to this many bytes: a kez that prints 100 MB into a check message
// must not make a 100 MB report.
inline constexpr std::size_t failure_text_limit = 64 * 1024;

}  // namespace harness
