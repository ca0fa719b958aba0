/*
 * Turns option values into fields of a Settings: each entry of the table pairs an option's name
 * and help with a function that parses the value and writes the field. A value that does not fit
 * makes that function throw.
 */
#include "settings.hpp"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "harness/system.hpp"
#include "replay_code.hpp"

namespace kez_explore {
namespace {

// Number follows at_least unless named: a plain 1 parses as int, so --histories refuses
// 3000000000, while --seed, which names a 64-bit type, takes it.
template <class Number>
Number whole_number(const std::string& text, Number at_least) {
    Number n{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    // Parsing stops at the first character that is no digit, so "12x" is caught by end, not by
    // error; an empty text or an overflow sets error.
    if (error != std::errc() || end != text.data() + text.size() || n < at_least) {
        throw std::invalid_argument("expected a whole number of at least " +
                                    std::to_string(at_least) + ", got '" + text + "'");
    }
    return n;
}

}  // namespace

std::size_t Settings::default_threads() {
    // A count of 0 becomes 1, and 16 becomes 8; --history-threads may go higher.
    return std::clamp<std::size_t>(harness::usable_processors(), 1, 8);
}

// The functions returned hold `settings` by reference, so it must outlive them.
harness::ProgramOptions options_for(Settings& settings) {
    return {
        {"--histories", "N",
         "run at most N random histories (default: as many as the budget allows)",
         [&settings](const std::string& v) { settings.histories = whole_number(v, 1); }},
        {"--budget", "SECONDS",
         "start no history and no step after this many seconds of exploring (default: 15)",
         [&settings](const std::string& v) {
             settings.budget = std::chrono::seconds(whole_number(v, 1));
         }},
        {"--seed", "N", "the seed of the random histories (default: a fresh one, printed first)",
         [&settings](const std::string& v) { settings.seed = whole_number<std::uint64_t>(v, 0); }},
        {"--shrink-budget", "SECONDS",
         "shrink a failing history for at most this many seconds, then report the shortest found "
         "so far (default: 60)",
         [&settings](const std::string& v) {
             // Zero is allowed: the deadline has then passed before the first candidate, and the
             // failing history stays as found.
             settings.shrink_budget = std::chrono::seconds(whole_number(v, 0));
         }},
        {"--history-threads", "N",
         "run up to N histories at once, each in a sandbox of its own (default: one a core it "
         "may run on, at most 8)",
         [&settings](const std::string& v) {
             settings.threads = whole_number<std::size_t>(v, 1);
             if (settings.threads > 64) {
                 throw std::invalid_argument("expected at most 64 threads, got '" + v + "'");
             }
         }},
        {"--coverage", "",
         "after a run that passed, print the world table: every state the contract names, and how "
         "many histories reached it",
         [&settings](const std::string&) { settings.coverage = true; }},
        {"--replay", "CODE", "run again the one history a failure report names",
         [&settings](const std::string& v) {
             // Called for its exception alone; the text itself is what is kept.
             decode_replay(v);  // rejects a code that is not one
             settings.replay = v;
         }},
    };
}

}  // namespace kez_explore
