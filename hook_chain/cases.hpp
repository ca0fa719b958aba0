// The suite's cases, one function each; the catalogue lists them.
#pragma once

#include "text/lines.hpp"

namespace hook_chain {

// The one substring test the cases' checks use.
using text::contains;

// Drain scenarios.
void hook_check_no_messages_returns_empty();
void hook_check_drains_pending_message();

// Idle-ready scenarios.
void hook_check_clears_idle_ready();
void hook_idle_sets_idle_ready();

// Idle drain scenario.
void hook_idle_leaves_messages_for_poll();

// Session cache scenario.
void session_cache_populated_on_lookup();

// Full chain scenario.
void full_hook_chain_deliver_check_idle();

}  // namespace hook_chain
