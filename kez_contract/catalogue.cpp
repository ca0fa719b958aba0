#include "catalogue.hpp"

#include "hook_chain/kez_transcript.hpp"
#include "cases.hpp"

namespace kez_contract {

harness::Catalogue catalogue() {
    using hook_chain::with_kez_transcript;
    const harness::CaseAttributes integration{false, false, harness::CaseKind::integration};
    return {
        {"concurrent_use_loses_and_repeats_nothing", integration,
         with_kez_transcript(concurrent_use_loses_and_repeats_nothing)},
        {"delivered_texts_arrive_once_in_order", integration,
         with_kez_transcript(delivered_texts_arrive_once_in_order)},
        {"hook_check_hands_each_message_over_once", integration,
         with_kez_transcript(hook_check_hands_each_message_over_once)},
        {"hook_output_is_one_json_document", integration,
         with_kez_transcript(hook_output_is_one_json_document)},
        {"hooks_exit_0_quietly_on_error_paths", integration,
         with_kez_transcript(hooks_exit_0_quietly_on_error_paths)},
        {"no_process_outlives_kez_holding_its_output", integration,
         with_kez_transcript(no_process_outlives_kez_holding_its_output)},
        {"special_text_survives_the_wrapper", integration,
         with_kez_transcript(special_text_survives_the_wrapper)},
    };
}

}  // namespace kez_contract
