// The cases of kez_contract, one function each; the catalogue lists them. They check rules of the
// kez contract that hook_chain's seven cases leave unchecked.
#pragma once

namespace kez_contract {

// Error paths.
void hooks_exit_0_quietly_on_error_paths();

// Hand-over: once, all of it, in order.
void hook_check_hands_each_message_over_once();
void delivered_texts_arrive_once_in_order();

// What the assistant reads.
void hook_output_is_one_json_document();
void special_text_survives_the_wrapper();

// The inbox.
void hook_idle_keeps_the_waiting_inbox_file();

// Leftover processes.
void no_process_outlives_kez_holding_its_output();

// Concurrent use.
void concurrent_use_loses_and_repeats_nothing();

}  // namespace kez_contract
