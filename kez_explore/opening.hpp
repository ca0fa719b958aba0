// The opening: histories run before the random ones that put every rule of the contract to the
// test with the densest inputs the generators have, and reach every row of the world table.
// Against a kez that starts slowly a run gets through few random histories, and a rule none of
// them happens to reach goes unchecked. The opening is made of independent parts, one per group of
// rows, each a history in a sandbox of its own, so they run side by side on the history threads.
#pragma once

#include <rapidcheck.h>

#include <cstddef>
#include <vector>

#include "steps.hpp"
#include "text_generators.hpp"

namespace kez_explore {

// Four agents whose names and session ids share prefixes, the last of them late (it appears during
// a part); they stay as they are when a part shrinks.
rc::Gen<Cast> opening_cast_gen();

inline constexpr std::size_t opening_parts = 7;

// The steps of the opening's `part` for `cast`. A failing part shrinks by dropping steps, halves
// first; its texts stay as dense as they were.
rc::Gen<std::vector<StepPtr>> opening_gen(const Cast& cast, std::size_t part);

}  // namespace kez_explore
