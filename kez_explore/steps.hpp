// The steps a history is made of, as RapidCheck's state-machine commands: each runs real kez
// children in the history's sandbox (or seeds the spool, or holds it locked meanwhile) and checks
// what came back against the contract model. The steps need nothing of the state before them, so
// RapidCheck may drop any of them while it shrinks a failing history.
#pragma once

#include <rapidcheck.h>
#include <rapidcheck/state.h>

#include <memory>

#include "history.hpp"
#include "text_generators.hpp"

namespace kez_explore {

using Step = rc::state::Command<Cast, History>;
using StepPtr = std::shared_ptr<const Step>;

// Any step for the agents of `cast`, the common ones more often than the slow ones.
rc::Gen<StepPtr> step_gen(const Cast& cast);

}  // namespace kez_explore
