// The opening: one history, run before the random ones, that puts every rule of the contract to
// the test with the densest inputs the generators have. Against a kez that starts slowly a run
// gets through few random histories, and a rule none of them happens to reach goes unchecked.
#pragma once

#include <rapidcheck.h>

#include <vector>

#include "steps.hpp"
#include "text_generators.hpp"

namespace kez_explore {

// Four agents whose names and session ids share prefixes, the last of them late (it appears during
// the opening); they stay as they are when the opening shrinks.
rc::Gen<Cast> opening_cast_gen();

// The opening's steps for `cast`. A failing opening shrinks by dropping steps, halves first; its
// texts stay as dense as they were.
rc::Gen<std::vector<StepPtr>> opening_gen(const Cast& cast);

}  // namespace kez_explore
