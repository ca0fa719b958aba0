// Agents deliver while the assistant's hooks run: three deliver processes race each other, then
// three more race two hook-checks, on one agent. The spool must serialise them, so that every
// message is handed over exactly once and none is left behind.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cases.hpp"
#include "harness/check.hpp"
#include "kez_contract/hook_output.hpp"
#include "support/kez_commands.hpp"
#include "support/kez_names.hpp"
#include "support/sandbox.hpp"
#include "support/spool.hpp"

namespace kez_contract {
namespace {

using harness::check;
using harness::check_eq;
namespace kez = support::kez;

constexpr std::string_view agent = "race-agent";
constexpr std::string_view session = "test-session-race-014";
// Round 0 only delivers, so that the hook-checks of round 1 start with messages waiting; in
// round 1 the delivers race the hook-checks.
constexpr int rounds = 1;
constexpr int senders = 3;           // deliver processes per round
constexpr int checks_per_round = 2;  // hook-check processes per round from round 1 on

std::string text_of(int round, int sender) {
    return "race message " + std::to_string(round) + "." + std::to_string(sender);
}

std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& text : texts) out += (out.empty() ? "" : "; ") + text;
    return out;
}

}  // namespace

void concurrent_use_loses_and_repeats_nothing() {
    const support::SandboxHome home = support::setup_home();
    const auto perch = support::create_agent(home, agent, session);

    std::vector<support::HookRun> delivers;
    std::string handed_over;  // every hook-check's standard output
    for (int round = 0; round <= rounds; ++round) {
        std::vector<support::KezCall> calls;
        for (int sender = 1; sender <= senders; ++sender) {
            calls.push_back(support::deliver_call(home, agent, "sender-" + std::to_string(sender),
                                                  text_of(round, sender)));
        }
        for (int i = 0; round > 0 && i < checks_per_round; ++i) {
            calls.push_back(support::hook_call(home, kez::hook_check, session));
        }
        std::vector<support::CollectedKez> collected = support::run_together(calls);
        for (std::size_t n = 0; n < calls.size(); ++n) {
            if (calls[n].name() == kez::deliver) {
                delivers.push_back(std::move(collected[n].run));
            } else {
                handed_over += collected[n].run.stdout_text;
            }
        }
    }
    // The first takes what the race left; the second finds nothing, and still counts.
    for (int i = 0; i < 2; ++i) {
        handed_over += support::run_hook_check(home, session).stdout_text;
    }

    for (const support::HookRun& d : delivers) {
        check_eq(
            d.code, 0,
            "deliver should exit 0 while other kez runs use the spool, stderr: " + d.stderr_text);
    }
    {
        const support::SpoolConnection spool(perch);
        check_eq(support::count_pending(spool), std::int64_t{0},
                 "spool.db should hold no pending message after the race and two more hook-checks");
    }
    std::vector<std::string> repeated, lost;
    for (int round = 0; round <= rounds; ++round) {
        for (int sender = 1; sender <= senders; ++sender) {
            const std::string text = text_of(round, sender);
            const std::size_t copies = count_occurrences(handed_over, text);
            if (copies > 1) repeated.push_back(text);
            if (copies == 0) lost.push_back(text);
        }
    }
    check(repeated.empty(),
          "hook-check runs racing deliver should hand no message over twice, got more than once: " +
              joined(repeated));
    check(lost.empty(),
          "hook-check runs racing deliver should hand every delivered message over, never got: " +
              joined(lost));
}

}  // namespace kez_contract
