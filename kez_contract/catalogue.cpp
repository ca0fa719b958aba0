#include "catalogue.hpp"

#include "cases.hpp"

namespace kez_contract {

harness::Catalogue catalogue() {
    const harness::CaseAttributes integration{false, false, harness::CaseKind::integration};
    return {
        {"concurrent_use_loses_and_repeats_nothing", integration,
         concurrent_use_loses_and_repeats_nothing},
        {"delivered_texts_arrive_once_in_order", integration, delivered_texts_arrive_once_in_order},
        {"hook_check_hands_each_message_over_once", integration,
         hook_check_hands_each_message_over_once},
        {"hook_output_is_one_json_document", integration, hook_output_is_one_json_document},
        {"hooks_exit_0_quietly_on_error_paths", integration, hooks_exit_0_quietly_on_error_paths},
        {"no_process_outlives_kez_holding_its_output", integration,
         no_process_outlives_kez_holding_its_output},
        {"special_text_survives_the_wrapper", integration, special_text_survives_the_wrapper},
    };
}

}  // namespace kez_contract
