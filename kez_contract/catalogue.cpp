/*
 * Builds the catalogue from one HARNESS_CASE entry for each function listed, in alphabetical
 * order. The functions are declared in cases.hpp; a declaration there does not by itself add an
 * entry here.
 */
#include "catalogue.hpp"

#include "cases.hpp"

namespace kez_contract {

harness::Catalogue catalogue() {
    return {
        HARNESS_CASE(concurrent_use_loses_and_repeats_nothing),
        HARNESS_CASE(delivered_texts_arrive_once_in_order),
        HARNESS_CASE(hook_check_hands_each_message_over_once),
        HARNESS_CASE(hook_idle_keeps_the_waiting_inbox_file),
        HARNESS_CASE(hook_output_is_one_json_document),
        HARNESS_CASE(hooks_exit_0_quietly_on_error_paths),
        HARNESS_CASE(no_process_outlives_kez_holding_its_output),
        HARNESS_CASE(special_text_survives_the_wrapper),
    };
}

}  // namespace kez_contract
