/*
 * Builds the suite's list of cases by value, one entry for each function declared in cases.hpp, in
 * alphabetical order. The scheduler refers to a case by its position here.
 */
#include "hook_chain/catalogue.hpp"

#include "cases.hpp"

namespace hook_chain {

harness::Catalogue catalogue() {
    return {
        HARNESS_CASE(full_hook_chain_deliver_check_idle),
        HARNESS_CASE(hook_check_clears_idle_ready),
        HARNESS_CASE(hook_check_drains_pending_message),
        HARNESS_CASE(hook_check_no_messages_returns_empty),
        HARNESS_CASE(hook_idle_leaves_messages_for_poll),
        HARNESS_CASE(hook_idle_sets_idle_ready),
        HARNESS_CASE(session_cache_populated_on_lookup),
    };
}

}  // namespace hook_chain
