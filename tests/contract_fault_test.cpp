// The proof that kez_contract's checks are right: kez_contract, built against the kez double, runs
// once per fault, and each run must fail exactly the cases the fault breaks, with exactly the
// expected message, and pass every other case. The same faults run against hook_chain too, which
// passes all seven of its cases for every one of them: these are the bugs kez_contract exists for.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fault_outcomes.hpp"
#include "suite_run.hpp"

namespace {

using namespace std::chrono_literals;

const std::vector<std::string> contract_cases = names_from_list(KEZ_CONTRACT_CASE_NAMES);
const std::vector<std::string> chain_cases = names_from_list(HOOK_CHAIN_CASE_NAMES);

// Case names, short.
const std::string race = "concurrent_use_loses_and_repeats_nothing";
const std::string order = "delivered_texts_arrive_once_in_order";
const std::string once = "hook_check_hands_each_message_over_once";
const std::string json = "hook_output_is_one_json_document";
const std::string quiet = "hooks_exit_0_quietly_on_error_paths";
const std::string leftover = "no_process_outlives_kez_holding_its_output";
const std::string special = "special_text_survives_the_wrapper";

// What the bundled kez prints for these messages, each a sender and a text that needs no escaping
// beyond JSON's own.
std::string hook_output(const std::vector<std::pair<std::string, std::string>>& messages) {
    std::string context = "<kez_messages>\\n";
    for (const auto& [from, text] : messages) {
        std::string escaped;
        for (const char c : text) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
        context += "<message from=\\\"" + from + "\\\">" + escaped + "</message>\\n";
    }
    return R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","additionalContext":")" +
           context + R"(</kez_messages>"}})" + "\n";
}

const std::string seeded = hook_output({{"friend", "Hello from integration test"}});
const std::string first = "first message";
const std::string second = "second message\nspans two lines";
const std::string third = "third message";
const std::string race_texts =
    "race message 0.1; race message 0.2; race message 0.3; race message 1.1; race message 1.2; "
    "race message 1.3";

// The special body of special_text_survives_the_wrapper as the bundled kez escapes it for XML,
// then for JSON, and as it reads after JSON decoding.
const std::string special_in_json =
    R"(He said &quot;hi&quot; \\ C:\\new\\dir\nnext line\tafter a tab &lt;b&gt;bold&lt;/b&gt; )"
    R"(&amp; &lt;/kez_messages&gt; caf)"
    "\xC3\xA9 \xC3\xBC\xC3\xB1\xC3\xAE \xF0\x9F\x8E\x89";
const std::string special_context_unescaped =
    "<kez_messages>\n<message from=\"friend\">He said \"hi\" \\ C:\\new\\dir\nnext line\tafter a "
    "tab <b>bold</b> & </kez_messages> caf\xC3\xA9 \xC3\xBC\xC3\xB1\xC3\xAE \xF0\x9F\x8E\x89"
    "</message>\n</kez_messages>";

// A fault, what it does to kez_contract, and what it does to hook_chain (nothing, for most).
struct ContractRow {
    FaultRow contract;
    std::map<std::string, std::string> chain_failures = {};
};

void PrintTo(const ContractRow& row, std::ostream* out) { PrintTo(row.contract, out); }

const std::string summary_output =
    R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","additionalContext":"You have new )"
    R"(messages."}})"
    "\n";

const std::vector<ContractRow>& fault_rows() {
    static const std::vector<ContractRow> rows = {
        {"", {}},
        // Error paths: a hook exits 1, or puts its error text where the assistant reads.
        {"check_exits_1_on_corrupt_spool",
         {{quiet, unequal("hook-check should exit 0 when spool.db is not a database, stderr: "
                          "kez: hook-check: file is not a database\n",
                          1, 0)}}},
        {"idle_exits_1_for_unknown_session",
         {{quiet, unequal("hook-idle should exit 0 when no agent holds the session, stderr: "
                          "kez: no agent is registered for session test-session-unknown-008\n",
                          1, 0)}}},
        {"check_exits_1_on_broken_info_json",
         {{quiet, unequal("hook-check should exit 0 when info.json is not JSON, stderr: "
                          "kez: no agent is registered for session test-session-quiet-008\n",
                          1, 0)}}},
        {"check_reports_errors_on_stdout",
         {{quiet,
           "hook-check should print nothing or one JSON document when spool.db is not a "
           "database, got: kez: hook-check: file is not a database\n"}}},
        {"idle_reports_errors_on_stdout",
         {{quiet,
           "hook-idle should print nothing when no agent holds the session, got: kez: no "
           "agent is registered for session test-session-unknown-008\n"}}},
        // Hand-over. Handing delivered messages over again breaks three rules at once: each case
        // that calls hook-check again after a hand-over sees it.
        {"check_repeats_delivered_messages",
         {{once, "hook-check should not hand a message over again on a later call, got: " + seeded},
          {order,
           "hook-check should hand nothing over again after the delivered texts, got: " +
               hook_output(
                   {{"order-sender", first}, {"order-sender", second}, {"order-sender", third}})},
          {race,
           "hook-check runs racing deliver should hand no message over twice, got more "
           "than once: " +
               race_texts}}},
        {"check_prunes_delivered_rows",
         {{once, unequal("spool.db should keep the handed-over message as delivered after a "
                         "second hook-check",
                         0, 1)}}},
        {"check_retries_old_messages",
         {{once,
           unequal("spool.db should hold no pending message after a second hook-check", 1, 0)}}},
        {"check_hands_over_newest_first",
         {{order,
           "hook-check should hand over each delivered text once, in delivery order, got: " +
               hook_output(
                   {{"order-sender", third}, {"order-sender", second}, {"order-sender", first}})}}},
        {"deliver_keeps_first_line",
         {{order, "hook-check should hand over each delivered text once, in delivery order, got: " +
                      hook_output({{"order-sender", first},
                                   {"order-sender", "second message"},
                                   {"order-sender", third}})}}},
        // A deliver that refuses every message (a fault of hook_chain's own table).
        {"deliver_refuses",
         {{order, unequal("deliver should exit 0, stderr: kez: deliver: mailbox full\n", 2, 0)},
          {race, unequal("deliver should exit 0 while other kez runs use the spool, stderr: kez: "
                         "deliver: mailbox full\n",
                         2, 0)}},
         0ms,
         Needs::nothing,
         {{"full_hook_chain_deliver_check_idle",
           unequal("deliver should exit 0, stderr: kez: deliver: mailbox full\n", 2, 0)}}},
        // What the assistant reads.
        {"check_prints_debug_line",
         {{json,
           "hook-check stdout should be one JSON document, got: kez: handing over waiting "
           "messages\n" +
               hook_output({{"friend", "Hello from the JSON case\nwith a second line"}})}}},
        {"check_writes_raw_line_feeds",
         {{json, "hook-check stdout should be one JSON document, got: " +
                     std::string(R"({"hookSpecificOutput":{"hookEventName":"PreToolUse",)"
                                 R"("additionalContext":"<kez_messages>)"
                                 "\n"
                                 R"(<message from=\"friend\">Hello from the JSON case)"
                                 "\n"
                                 R"(with a second line</message>)"
                                 "\n"
                                 R"(</kez_messages>"}})"
                                 "\n")}}},
        // The context is where the assistant looks; without the text in it, every case that reads
        // the context fails.
        {"check_hands_over_a_summary",
         {{json,
           "hookSpecificOutput.additionalContext should hold the message text, got: You "
           "have new messages."},
          {order, "hook-check should hand over each delivered text once, in delivery order, got: " +
                      std::string(R"({"hookSpecificOutput":{"hookEventName":"PreToolUse",)"
                                  R"("additionalContext":"You have new messages."}})"
                                  "\n")},
          {special,
           "hookSpecificOutput.additionalContext should hold the message body verbatim or "
           "XML-escaped, got: You have new messages."},
          {race,
           "hook-check runs racing deliver should hand every delivered message over, never "
           "got: " +
               race_texts}},
         0ms,
         Needs::nothing,
         {{"hook_check_drains_pending_message",
           "hook-check should include message body in output, got: " + summary_output},
          {"full_hook_chain_deliver_check_idle",
           "hook-check should output the delivered message, got: " + summary_output}}},
        {"check_puts_context_in_a_list",
         {{json,
           "hook-check stdout should be an object with hookSpecificOutput.additionalContext "
           "as a string, got: {any}"},
          {order,
           "hook-check should hand over each delivered text once, in delivery order, got: "
           "{any}"},
          {special,
           "hook-check stdout should stay JSON with hookSpecificOutput.additionalContext "
           "when a message holds quotes, backslashes and control characters, got: {any}"}}},
        {"check_leaves_body_unescaped_for_xml",
         {{special,
           "a message body should not close the kez_messages wrapper: its closing tag "
           "should occur once, got: " +
               special_context_unescaped}}},
        {"check_leaves_backslashes_unescaped",
         {{special,
           "hook-check stdout should stay JSON with hookSpecificOutput.additionalContext "
           "when a message holds quotes, backslashes and control characters, got: {any}"}}},
        {"check_mangles_non_ascii",
         {{special,
           "hookSpecificOutput.additionalContext should hold the message body verbatim or "
           "XML-escaped, got: {any}"}}},
        // A leftover process: the other cases wait for it, as hook_chain does, and pass.
        {"check_leaves_daemon_holding_stdout",
         {{leftover,
           "hook-check should leave no process holding its output once it exits, but a "
           "leftover process still held it 3 s later"}},
         3000ms},
        // Races.
        {"check_drains_without_lock",
         {{race,
           "hook-check runs racing deliver should hand no message over twice, got more "
           "than once: {any}"}}},
        {"deliver_drops_message_when_busy",
         {{race,
           "hook-check runs racing deliver should hand every delivered message over, never "
           "got: {any}"}}},
        {"deliver_stores_expired_when_busy",
         {{race,
           "spool.db should hold no pending message after the race and two more "
           "hook-checks\nfound: {any}"}}},
        {"deliver_refuses_when_busy",
         {{race, unequal("deliver should exit 0 while other kez runs use the spool, stderr: kez: "
                         "deliver: spool is busy\n",
                         1, 0)}}},
    };
    return rows;
}

// One test per fault, named after it: kez_contract at once, each broken case alone, and
// hook_chain.
class ContractFaultInjection : public testing::TestWithParam<ContractRow> {};

TEST_P(ContractFaultInjection, FailsExactlyTheCasesItBreaks) {
    const FaultRow& row = GetParam().contract;
    expect_outcomes(CONTRACT_FAKE_SUITE_PATH, row, {}, contract_cases);
    for (const auto& [name, text] : row.failures) {
        expect_outcomes(CONTRACT_FAKE_SUITE_PATH, {row.fault, {{name, text}}, row.at_least},
                        {"--exact", name}, {name});
    }
    if (!row.fault.empty()) {
        expect_outcomes(CHAIN_FAKE_SUITE_PATH, {row.fault, GetParam().chain_failures}, {},
                        chain_cases);
    }
}

INSTANTIATE_TEST_SUITE_P(, ContractFaultInjection, testing::ValuesIn(fault_rows()),
                         [](const testing::TestParamInfo<ContractRow>& info) {
                             const std::string& fault = info.param.contract.fault;
                             return fault.empty() ? std::string("conforming") : fault;
                         });

TEST(ContractCatalogue, ListingMatchesTheCasesRegisteredWithCtest) {
    const SuiteRun run = run_suite(CONTRACT_FAKE_SUITE_PATH, {"--list"}, {});
    std::string expected;
    for (const std::string& name : contract_cases) expected += name + "\n";
    EXPECT_EQ(run.report, expected);
    EXPECT_EQ(run.code, 0);
}

}  // namespace
