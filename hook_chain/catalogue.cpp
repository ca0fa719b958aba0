#include "hook_chain/catalogue.hpp"

#include "cases.hpp"
#include "hook_chain/kez_transcript.hpp"

namespace hook_chain {

harness::Catalogue catalogue() {
    const harness::CaseAttributes integration{false, false, harness::CaseKind::integration};
    return {
        {"full_hook_chain_deliver_check_idle", integration,
         with_kez_transcript(full_hook_chain_deliver_check_idle)},
        {"hook_check_clears_idle_ready", integration,
         with_kez_transcript(hook_check_clears_idle_ready)},
        {"hook_check_drains_pending_message", integration,
         with_kez_transcript(hook_check_drains_pending_message)},
        {"hook_check_no_messages_returns_empty", integration,
         with_kez_transcript(hook_check_no_messages_returns_empty)},
        {"hook_idle_leaves_messages_for_poll", integration,
         with_kez_transcript(hook_idle_leaves_messages_for_poll)},
        {"hook_idle_sets_idle_ready", integration, with_kez_transcript(hook_idle_sets_idle_ready)},
        {"session_cache_populated_on_lookup", integration,
         with_kez_transcript(session_cache_populated_on_lookup)},
    };
}

}  // namespace hook_chain
