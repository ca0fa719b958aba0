#include "hand_over.hpp"

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>

#include "support/hook_output.hpp"
#include "support/white_space.hpp"
#include "text/lines.hpp"
#include "text/xml.hpp"

namespace kez_explore {
namespace {

std::vector<TextInContext> find_each(std::string_view context,
                                     const std::vector<std::string>& candidates) {
    std::vector<TextInContext> found;
    found.reserve(candidates.size());
    for (const std::string& text : candidates) {
        // Horspool skips ahead by up to the text's length at a miss, so a text of a MiB is not
        // compared whole at every place its first byte occurs in a context of several.
        const std::boyer_moore_horspool_searcher searcher(text.begin(), text.end());
        TextInContext t;
        for (auto from = context.begin();;) {
            const auto [match, end] = searcher(from, context.end());
            if (match == context.end() || text.empty()) break;
            if (t.count++ == 0) t.first_at = static_cast<std::size_t>(match - context.begin());
            from = end;
        }
        found.push_back(t);
    }
    return found;
}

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
    std::vector<TextInContext> verbatim = find_each(*context, candidates);
    std::vector<TextInContext> unescaped = find_each(text::xml_unescape(*context), candidates);
    reading.xml_unescaped = present(unescaped) > present(verbatim);
    reading.texts = reading.xml_unescaped ? std::move(unescaped) : std::move(verbatim);
    if (const auto elements = support::element_texts(*context)) {
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            const std::string& text = candidates[i];
            const bool read_as_markup =
                reading.xml_unescaped || text.find_first_of("<&") == std::string::npos;
            if (reading.texts[i].count == 0 || !read_as_markup) continue;
            reading.texts[i].alone =
                std::find(elements->begin(), elements->end(), text) != elements->end();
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
    if (text.size() <= head + tail + 20) return quoted(text);
    return quoted(text.substr(0, head)) + " ... " + quoted(text.substr(text.size() - tail)) + " (" +
           std::to_string(text.size()) + " bytes)";
}

}  // namespace kez_explore
