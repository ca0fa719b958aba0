// Where each of many parts occurs in a text, all parts found in one pass over it. Counting each
// part with its own search costs the number of parts times the text's length, and more where the
// text and the parts are long runs of one byte (each candidate position compared for the whole
// run). Here each part is looked for by eight bytes of its own (an anchor, chosen among its most
// varied), every position of the text is tried against all anchors at once, and a position an
// anchor matches is compared byte for byte; once those compares have gone in vain for more than
// twice the text's length, a rolling hash rules each position in or out first. Beside the bytes of
// the occurrences found, time linear in the text's length and in the parts' number, whatever
// their bytes (parts that share an anchor are each tried where it matches); memory about the
// text's size.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace text {

struct Occurrences {
    std::size_t count = 0;     // occurrences not overlapping, as count_occurrences counts them
    std::size_t first_at = 0;  // offset of the first, when count > 0
};

// For each of `parts`, in their order: its occurrences in `text`. An empty part occurs nowhere.
std::vector<Occurrences> find_each(std::string_view text, const std::vector<std::string>& parts);

}  // namespace text
