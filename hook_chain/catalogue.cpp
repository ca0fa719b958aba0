#include "hook_chain/catalogue.hpp"

#include "cases.hpp"

namespace hook_chain {

harness::Catalogue catalogue() {
    const harness::CaseAttributes integration{false, false, harness::CaseKind::integration};
    return {
        {"full_hook_chain_deliver_check_idle", integration, full_hook_chain_deliver_check_idle},
        {"hook_check_clears_idle_ready", integration, hook_check_clears_idle_ready},
        {"hook_check_drains_pending_message", integration, hook_check_drains_pending_message},
        {"hook_check_no_messages_returns_empty", integration, hook_check_no_messages_returns_empty},
        {"hook_idle_leaves_messages_for_poll", integration, hook_idle_leaves_messages_for_poll},
        {"hook_idle_sets_idle_ready", integration, hook_idle_sets_idle_ready},
        {"session_cache_populated_on_lookup", integration, session_cache_populated_on_lookup},
    };
}

}  // namespace hook_chain
