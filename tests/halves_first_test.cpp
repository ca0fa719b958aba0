#include "halves_first.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

using kez_explore::cut_halves_first;
using kez_explore::shrinking_halves_first;

TEST(HalvesFirst, CutsHalvesThenQuartersThenSingleStepsEachFromTheEnd) {
    std::vector<std::vector<int>> candidates;
    rc::Seq<std::vector<int>> seq = cut_halves_first(std::vector<int>{0, 1, 2, 3, 4});
    while (auto candidate = seq.next()) candidates.push_back(*candidate);
    // Each size from the last chunk: what follows a failing step goes first.
    const std::vector<std::vector<int>> expected{
        {0, 1, 2},    {3, 4},                                                 // halves
        {0, 1, 2, 3}, {0, 1, 4},    {2, 3, 4},                                // pairs
        {0, 1, 2, 3}, {0, 1, 2, 4}, {0, 1, 3, 4}, {0, 2, 3, 4}, {1, 2, 3, 4}  // singles
    };
    EXPECT_EQ(candidates, expected);
    EXPECT_FALSE(cut_halves_first(std::vector<int>{}).next());
}

// Follows the shrinks as RapidCheck does: the first candidate that still fails is kept and shrunk
// in turn. Returns what is left and how many items the candidates tried held between them, the
// cost of shrinking when each candidate is a history to run.
template <typename Fails>
std::pair<std::vector<int>, std::size_t> shrink(rc::Shrinkable<std::vector<int>> value,
                                                Fails fails) {
    std::size_t items_run = 0;
    for (;;) {
        rc::Seq<rc::Shrinkable<std::vector<int>>> shrinks = value.shrinks();
        bool kept = false;
        while (auto candidate = shrinks.next()) {
            const std::vector<int> items = candidate->value();
            items_run += items.size();
            if (fails(items)) {
                value = *candidate;
                kept = true;
                break;
            }
        }
        if (!kept) return {value.value(), items_run};
    }
}

// A failure that needs two steps of a history as long as the opening, wherever they are, comes out
// as those two steps, for at most ten runs of the whole history's length. (RapidCheck's
// removeChunks needs up to 1644 steps for some pairs.)
TEST(HalvesFirst, ShrinksAFailureOfAnyTwoStepsToThoseTwoCheaply) {
    constexpr int length = 23;
    std::vector<int> history(length);
    for (int i = 0; i < length; ++i) history[static_cast<std::size_t>(i)] = i;
    for (int first = 0; first < length; ++first) {
        for (int second = first + 1; second < length; ++second) {
            const auto fails = [&](const std::vector<int>& items) {
                return std::ranges::count(items, first) == 1 &&
                       std::ranges::count(items, second) == 1;
            };
            const auto [left, items_run] = shrink(shrinking_halves_first(history), fails);
            EXPECT_EQ(left, (std::vector<int>{first, second}));
            EXPECT_LE(items_run, 10u * length) << "steps " << first << " and " << second;
        }
    }
}

// Ten less, down to a single digit: the simpler form of an item, as plain texts are of a step.
std::optional<int> ten_less(int item) {
    return item >= 10 ? std::optional(item - 10) : std::nullopt;
}

// Cuts first, then each item made simpler from the last: a step is only made simpler once no step
// can go.
TEST(HalvesFirst, SimplifiesItemsOnceNoCutIsLeft) {
    std::vector<std::vector<int>> candidates;
    rc::Seq<rc::Shrinkable<std::vector<int>>> shrinks =
        shrinking_halves_first(std::vector<int>{21, 2}, ten_less).shrinks();
    while (auto candidate = shrinks.next()) candidates.push_back(candidate->value());
    const std::vector<std::vector<int>> expected{{21}, {2}, {11, 2}};
    EXPECT_EQ(candidates, expected);

    struct Case {
        const char* what;
        bool (*fails)(const std::vector<int>&);
        std::vector<int> left;
    };
    const Case cases[] = {
        {"a failure any simpler form keeps",
         [](const std::vector<int>& items) {
             return std::ranges::any_of(items, [](int i) { return i % 10 == 3; });
         },
         {3}},
        {"a failure that needs the item as it was",
         [](const std::vector<int>& items) { return std::ranges::count(items, 23) == 1; },
         {23}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(shrink(shrinking_halves_first(std::vector<int>{41, 23, 5, 16}, ten_less), c.fails)
                      .first,
                  c.left);
    }
}

}  // namespace
