/*
 * Lists the suite's cases in one table. Selection keeps this order, so a new case belongs at its
 * sorted place, not at the end.
 */
#include "hook_chain/catalogue.hpp"

#include "cases.hpp"

namespace hook_chain {

harness::Catalogue catalogue() {
    return {
        HOOK_CHAIN_CASE(full_hook_chain_deliver_check_idle),
        HOOK_CHAIN_CASE(hook_check_clears_idle_ready),
        HOOK_CHAIN_CASE(hook_check_drains_pending_message),
        HOOK_CHAIN_CASE(hook_check_no_messages_returns_empty),
        HOOK_CHAIN_CASE(hook_idle_leaves_messages_for_poll),
        HOOK_CHAIN_CASE(hook_idle_sets_idle_ready),
        HOOK_CHAIN_CASE(session_cache_populated_on_lookup),
    };
}

}  // namespace hook_chain
