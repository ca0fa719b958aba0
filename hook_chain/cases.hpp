// The suite's cases, one function each; the catalogue lists them.
#pragma once

#include "harness/case_context.hpp"

namespace hook_chain {

// Drain scenarios.
void hook_check_no_messages_returns_empty(harness::CaseContext& context);
void hook_check_drains_pending_message(harness::CaseContext& context);

// Idle-ready scenarios.
void hook_check_clears_idle_ready(harness::CaseContext& context);
void hook_idle_sets_idle_ready(harness::CaseContext& context);

// Idle drain scenario.
void hook_idle_leaves_messages_for_poll(harness::CaseContext& context);

// Session cache scenario.
void session_cache_populated_on_lookup(harness::CaseContext& context);

// Full chain scenario.
void full_hook_chain_deliver_check_idle(harness::CaseContext& context);

}  // namespace hook_chain
