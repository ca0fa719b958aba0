// The suite programs' case names, short, as the fault tables name the cases a fault breaks. Each
// must be a case its program lists: a fault test whose row names one that is not fails, naming it.
#pragma once

#include <string>

namespace chain_case {
inline const std::string chain = "full_hook_chain_deliver_check_idle";
inline const std::string clears = "hook_check_clears_idle_ready";
inline const std::string drains = "hook_check_drains_pending_message";
inline const std::string empty = "hook_check_no_messages_returns_empty";
inline const std::string idle_drain = "hook_idle_leaves_messages_for_poll";
inline const std::string sets = "hook_idle_sets_idle_ready";
inline const std::string cache = "session_cache_populated_on_lookup";
}  // namespace chain_case

namespace contract_case {
inline const std::string race = "concurrent_use_loses_and_repeats_nothing";
inline const std::string names = "deliver_refuses_agent_names_that_are_paths";
inline const std::string order = "delivered_texts_arrive_once_in_order";
inline const std::string once = "hook_check_hands_each_message_over_once";
inline const std::string inbox = "hook_idle_keeps_the_waiting_inbox_file";
inline const std::string json = "hook_output_is_one_json_document";
inline const std::string quiet = "hooks_exit_0_quietly_on_error_paths";
inline const std::string leftover = "no_process_outlives_kez_holding_its_output";
inline const std::string special = "special_text_survives_the_wrapper";
}  // namespace contract_case
