// The cases of kez_contract, one function each; the catalogue lists them. They check rules of the
// kez contract that hook_chain's seven cases leave unchecked.
#pragma once

#include "harness/case_context.hpp"

namespace kez_contract {

// Error paths.
void hooks_exit_0_quietly_on_error_paths(harness::CaseContext& context);

// Agent names that are paths.
void deliver_refuses_agent_names_that_are_paths(harness::CaseContext& context);

// Hand-over: once, all of it, in order.
void hook_check_hands_each_message_over_once(harness::CaseContext& context);
void delivered_texts_arrive_once_in_order(harness::CaseContext& context);

// What the assistant reads.
void hook_output_is_one_json_document(harness::CaseContext& context);
void special_text_survives_the_wrapper(harness::CaseContext& context);

// The inbox.
void hook_idle_keeps_the_waiting_inbox_file(harness::CaseContext& context);

// Leftover processes.
void no_process_outlives_kez_holding_its_output(harness::CaseContext& context);

// Concurrent use.
void concurrent_use_loses_and_repeats_nothing(harness::CaseContext& context);

}  // namespace kez_contract
