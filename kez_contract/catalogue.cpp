#include "catalogue.hpp"

#include "cases.hpp"

namespace kez_contract {

harness::Catalogue catalogue() {
    return {
        HOOK_CHAIN_CASE(concurrent_use_loses_and_repeats_nothing),
        HOOK_CHAIN_CASE(deliver_refuses_agent_names_that_are_paths),
        HOOK_CHAIN_CASE(delivered_texts_arrive_once_in_order),
        HOOK_CHAIN_CASE(hook_check_hands_each_message_over_once),
        HOOK_CHAIN_CASE(hook_idle_keeps_the_waiting_inbox_file),
        HOOK_CHAIN_CASE(hook_output_is_one_json_document),
        HOOK_CHAIN_CASE(hooks_exit_0_quietly_on_error_paths),
        HOOK_CHAIN_CASE(no_process_outlives_kez_holding_its_output),
        HOOK_CHAIN_CASE(special_text_survives_the_wrapper),
    };
}

}  // namespace kez_contract
