/*
 * Picks the cases a run takes by testing each catalogue name against the filters and the skips. A
 * skip beats a filter: with filter "idle" and skip "clears", hook_idle_sets_idle_ready stays and
 * hook_check_clears_idle_ready goes.
 */
#include "selection.hpp"

#include <algorithm>
#include <string_view>

#include "text/lines.hpp"

namespace harness {
namespace {

bool matches_filters(std::string_view name, const Options& options) {
    // Needed because any_of over an empty list is false, which would select nothing.
    if (options.filters.empty()) return true;
    return std::any_of(options.filters.begin(), options.filters.end(), [&](const std::string& f) {
        return options.exact ? name == f : text::contains(name, f);
    });
}

// Skips match by substring even when options.exact is set.
bool skipped(std::string_view name, const Options& options) {
    return std::any_of(options.skips.begin(), options.skips.end(),
                       [&](const std::string& s) { return text::contains(name, s); });
}

}  // namespace

std::vector<std::size_t> select_cases(const Catalogue& catalogue, const Options& options) {
    std::vector<std::size_t> selected;
    for (std::size_t i = 0; i < catalogue.size(); ++i) {
        const std::string& name = catalogue[i].name;
        if (matches_filters(name, options) && !skipped(name, options)) selected.push_back(i);
    }
    return selected;
}

}  // namespace harness
