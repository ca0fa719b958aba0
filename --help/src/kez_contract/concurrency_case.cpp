// Agents deliver while the assistant's hooks run: on a fresh agent, three deliver processes race
// each other while the first of them creates the spool, then three more race two hook-checks. The
// spool must serialise them, so that every message is handed over exactly once and none is left
// behind.
//
// A race shows only when the processes truly overlap: each group is started, then fed, then
// collected together (support::run_together), so every one of them exists before the first gets
// its input. Several rounds, each in a sandbox of its own (a first deliver creates the spool only
// once per agent), make a narrow window hard to miss; bench/run races shows how often the double's
// race faults are caught.
#include <string>
#include <string_view>
#include <vector>

#include "cases.hpp"
#include "harness/check.hpp"
#include "support/hook_output.hpp"
#include "support/kez_commands.hpp"
#include "support/kez_names.hpp"
#include "support/sandbox.hpp"
#include "text/lines.hpp"

namespace kez_contract {
namespace {

using harness::check;
using harness::check_eq;
using text::count_occurrences;
namespace kez = support::kez;

constexpr std::string_view agent = "race-agent";
constexpr std::string_view session = "test-session-race-014";
constexpr int rounds = 4;  // each in a fresh sandbox
// Wave 0 only delivers, racing to create the spool, so that the hook-checks of wave 1 start with
// messages waiting; in wave 1 the delivers race the hook-checks.
constexpr int waves = 2;
constexpr int senders = 3;          // deliver processes per wave
constexpr int checks_per_wave = 2;  // hook-check processes per wave from wave 1 on

std::string text_of(int round, int wave, int sender) {
    return "race message " + std::to_string(round) + "." + std::to_string(wave) + "." +
           std::to_string(sender);
}

std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& text : texts) out += (out.empty() ? "" : "; ") + text;
    return out;
}

void race_once(harness::CaseContext& context, int round) {
    const support::SandboxHome home = support::setup_home(context);
    support::create_agent(home, agent, session);

    std::vector<support::HookRun> delivers;
    std::string handed_over;  // every hook-check's standard output
    for (int wave = 0; wave < waves; ++wave) {
        std::vector<support::KezCall> calls;
        for (int sender = 1; sender <= senders; ++sender) {
            calls.push_back(support::deliver_call(home, agent, "sender-" + std::to_string(sender),
                                                  text_of(round, wave, sender)));
        }
        for (int i = 0; wave > 0 && i < checks_per_wave; ++i) {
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
    // The first takes what the race left; the second finds nothing, and still counts. Where
    // deliver keeps a text is kez's choice, so a message left pending shows as one never handed
    // over; kez's storage is never read.
    for (int i = 0; i < 2; ++i) {
        handed_over += support::run_hook_check(home, session).stdout_text;
    }

    for (const support::HookRun& d : delivers) {
        check_eq(
            d.code, 0,
            "deliver should exit 0 while other kez runs use the spool, stderr: " + d.stderr_text);
    }
    std::vector<std::string> repeated, lost;
    for (int wave = 0; wave < waves; ++wave) {
        for (int sender = 1; sender <= senders; ++sender) {
            const std::string text = text_of(round, wave, sender);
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

}  // namespace

void concurrent_use_loses_and_repeats_nothing(harness::CaseContext& context) {
    for (int round = 0; round < rounds; ++round) race_once(context, round);
}

}  // namespace kez_contract
