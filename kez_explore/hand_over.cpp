/*
 * Reads a hook's output and tells, for each candidate text, how often and where it occurs in the
 * context handed over, and whether it is the whole text of an element. Blank output and output
 * that holds no readable context return early, with an entry for each candidate that counts
 * nothing.
 */
#include "hand_over.hpp"

#include <nlohmann/json.hpp>
#include <unordered_set>

#include "support/hook_output.hpp"
#include "support/white_space.hpp"
#include "text/occurrences.hpp"
#include "text/xml.hpp"

namespace kez_explore {
namespace {

// Each candidate's occurrences in the context, found in one pass for all of them.
std::vector<TextInContext> find_each(std::string_view context,
                                     const std::vector<std::string>& candidates) {
    std::vector<TextInContext> found;
    found.reserve(candidates.size());
    for (const text::Occurrences& o : text::find_each(context, candidates)) {
        TextInContext t;
        t.count = o.count;
        t.first_at = o.first_at;
        found.push_back(t);
    }
    return found;
}

// Counts candidates, not occurrences: one found three times adds one.
std::size_t present(const std::vector<TextInContext>& found) {
    std::size_t n = 0;
    for (const TextInContext& t : found) n += t.count > 0 ? 1 : 0;
    return n;
}

}  // namespace

HandOverReading read_hand_over(std::string_view output,
                               const std::vector<std::string>& candidates) {
    HandOverReading reading;
    reading.texts.assign(candidates.size(), TextInContext{});
    if (support::is_white_space_only(output)) {
        reading.blank = true;
        return reading;
    }
    const std::optional<std::string> context = support::context_read_strictly(output);
    if (!context) return reading;
    reading.one_document = true;
    reading.texts = find_each(*context, candidates);
    // Without an '&' there is no reference to resolve, and both readings are one.
    if (context->find('&') != std::string::npos) {
        std::vector<TextInContext> unescaped = find_each(text::xml_unescape(*context), candidates);
        // The unescaped reading must find strictly more candidates. With "a<b" and "c" against
        // "a&lt;b c", the raw reading finds one and the unescaped one two, so the latter wins; a
        // tie keeps the raw reading.
        reading.xml_unescaped = present(unescaped) > present(reading.texts);
        if (reading.xml_unescaped) reading.texts = std::move(unescaped);
    }
    if (const auto elements = support::element_texts(*context)) {
        // The views point into `elements`, which outlives them within this block.
        const std::unordered_set<std::string_view> whole(elements->begin(), elements->end());
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            const std::string& text = candidates[i];
            const bool read_as_markup =
                reading.xml_unescaped || text.find_first_of("<&") == std::string::npos;
            if (reading.texts[i].count == 0 || !read_as_markup) continue;
            reading.texts[i].alone = whole.contains(text);
        }
    }
    return reading;
}

std::string shown_text(std::string_view text) {
    constexpr std::size_t head = 60, tail = 30;
    const auto quoted = [](std::string_view part) {
        return nlohmann::ordered_json(std::string(part))
            .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    };
    // Up to 110 bytes are shown whole; from 111 on, at least 21 are left out. The cuts count bytes
    // and may split a UTF-8 character, which the replace handler turns into a substitute where
    // dump would otherwise throw.
    if (text.size() <= head + tail + 20) return quoted(text);
    return quoted(text.substr(0, head)) + " ... " + quoted(text.substr(text.size() - tail)) + " (" +
           std::to_string(text.size()) + " bytes)";
}

}  // namespace kez_explore
