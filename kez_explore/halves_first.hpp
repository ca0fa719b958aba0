// Shrinking a history by dropping steps, the biggest cuts first, and then by making steps simpler:
// the second half, the first half, then each quarter from the last, each eighth, and so on down to
// single steps. A failure that needs two steps of a long history comes out short after a handful of
// candidates, most of them short histories and so quick to run. RapidCheck's own removeChunks tries
// every chunk size at every position before it gets to the small ones, which against a kez that
// starts slowly uses up the time for shrinking on candidates about as long as the history itself.
#pragma once

#include <rapidcheck.h>

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace kez_explore {

// `items` with one chunk cut out, for each chunk of the halving order above.
template <typename T>
rc::Seq<std::vector<T>> cut_halves_first(std::vector<T> items) {
    std::vector<std::pair<std::size_t, std::size_t>> cuts;  // first item, how many
    const std::size_t n = items.size();
    for (std::size_t length = (n + 1) / 2; length > 0;
         length = length == 1 ? 0 : (length + 1) / 2) {
        // Last chunk first: a history stops at its failing step, so what follows it is never
        // needed, and cutting it leaves a candidate that fails as soon as the original did.
        const std::size_t chunks = (n + length - 1) / length;
        for (std::size_t chunk = chunks; chunk-- > 0;) {
            const std::size_t first = chunk * length;
            cuts.emplace_back(first, std::min(length, n - first));
        }
    }
    return rc::seq::map(rc::seq::fromContainer(std::move(cuts)),
                        [items = std::move(items)](const std::pair<std::size_t, std::size_t>& cut) {
                            std::vector<T> rest;
                            rest.reserve(items.size() - cut.second);
                            rest.insert(rest.end(), items.begin(),
                                        items.begin() + static_cast<std::ptrdiff_t>(cut.first));
                            rest.insert(
                                rest.end(),
                                items.begin() + static_cast<std::ptrdiff_t>(cut.first + cut.second),
                                items.end());
                            return rest;
                        });
}

// `items` with one item made simpler by `simplify` (which gives nullopt for an item as simple as
// it goes), for each item from the last to the first.
template <typename T, typename Simplify>
rc::Seq<std::vector<T>> simplify_each(const std::vector<T>& items, const Simplify& simplify) {
    std::vector<std::vector<T>> simpler;
    for (std::size_t i = items.size(); i-- > 0;) {
        if (std::optional<T> item = simplify(items[i])) {
            simpler.push_back(items);
            simpler.back()[i] = std::move(*item);
        }
    }
    return rc::seq::fromContainer(std::move(simpler));
}

// `items`, shrinking by cut_halves_first and then, once no cut is kept, by simplify_each, again
// after every smaller value kept: the fewest items first, then the simplest.
template <typename T, typename Simplify>
rc::Shrinkable<std::vector<T>> shrinking_halves_first(std::vector<T> items, Simplify simplify) {
    return rc::shrinkable::shrinkRecur(std::move(items), [simplify](const std::vector<T>& kept) {
        return rc::seq::concat(cut_halves_first(kept), simplify_each(kept, simplify));
    });
}

// `items`, shrinking by cut_halves_first again after every smaller value kept.
template <typename T>
rc::Shrinkable<std::vector<T>> shrinking_halves_first(std::vector<T> items) {
    return shrinking_halves_first(std::move(items), [](const T&) { return std::optional<T>(); });
}

}  // namespace kez_explore
