// Replay codes: the one a failure report prints runs that history again, and nothing else does.
#include "replay_code.hpp"

#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>

#include <string>
#include <vector>

#include "harness/program_option.hpp"

namespace {

using kez_explore::decode_replay;
using kez_explore::encode_replay;
using kez_explore::with_check;

// The members are the generator's starting state, the size and the shrink path, in the order
// Reproduce declares them. Two histories compare equal only if these agree, which the round trip
// below relies on.
rc::detail::Reproduce history(std::uint64_t seed, int size, std::vector<std::size_t> path) {
    return {rc::Random(seed), size, std::move(path)};
}

// The reason decode_replay gave for refusing `code`, or "accepted".
std::string refusal(const std::string& code) {
    try {
        // The decoded history is dropped, since only acceptance matters here. An exception of
        // another type is not caught and fails the test that called.
        decode_replay(code);
        return "accepted";
    } catch (const harness::RefusedValue& e) {
        const std::string text = e.what();
        // Only the words after "made: " are kept, 6 being that marker's length, so the rows can
        // compare the reason without repeating the quoted code before it.
        return text.substr(text.find("made: ") + 6);
    }
}

TEST(ReplayCode, ReadsBackTheHistoryItWasMadeOf) {
    for (const bool opening : {false, true}) {
        const rc::detail::Reproduce made = history(42, 17, {0, 3, 1});
        // The optional decides whether the code gets the opening's prefix. Both forms must decode
        // to the same history.
        const std::string code =
            encode_replay(made, opening ? std::optional<std::size_t>(3) : std::nullopt);
        EXPECT_EQ(code.starts_with(kez_explore::opening_prefix), opening) << code;
        EXPECT_EQ(decode_replay(code), made) << code;
    }
}

TEST(ReplayCode, RefusesWhatDoesNotNameExactlyOneHistoryItMade) {
    const std::string good = encode_replay(history(7, 12, {2, 0}));
    // The check is the last 8 characters. What remains is RapidCheck's own text, which the rows
    // below use bare, or extended and given a new check.
    const std::string rapidcheck_part = good.substr(0, good.size() - 8);
    const std::string opening = encode_replay(history(7, 12, {2, 0}), 3);
    const std::string check_failed =
        "its last 8 characters do not check out (a character changed, left out or added?)";
    // A row that alters one character writes "A", or "B" where an "A" already stands, so the code
    // does change. The later rows carry a valid check, made by with_check or encode_replay,
    // because a bad check would be refused first and the reason under test would never be reached.
    const struct {
        const char* what;
        std::string code;
        std::string refusal;
    } rows[] = {
        {"empty", "", "it is too short to hold its check"},
        {"made up", "Bswalp3XlhHcs9mclxneGF", check_failed},
        {"a byte changed", std::string(good).replace(5, 1, good[5] == 'A' ? "B" : "A"),
         check_failed},
        {"a check character changed",
         good.substr(0, good.size() - 1) + (good.back() == 'A' ? "B" : "A"), check_failed},
        {"the last character cut", good.substr(0, good.size() - 1), check_failed},
        {"cut in half", good.substr(0, good.size() / 2), check_failed},
        {"without its check", rapidcheck_part, check_failed},
        {"a character added", good.substr(0, 3) + "x" + good.substr(3), check_failed},
        {"two characters swapped", good.substr(0, 3) + good[4] + good[3] + good.substr(5),
         check_failed},
        {"a space after it", good + " ", check_failed},
        {"the opening's prefix taken off", opening.substr(kez_explore::opening_prefix.size()),
         check_failed},
        {"the opening's prefix put on", std::string(kez_explore::opening_prefix) + good,
         check_failed},
        // The check holds for these; what it checks does not.
        {"bytes RapidCheck cannot read", with_check("!!"), "RapidCheck cannot read it"},
        {"more after the history", with_check(rapidcheck_part + "AAAA"),
         "it does not read back as written"},
        {"too large a size", encode_replay(history(7, 100000, {})),
         "its size is 100000, above the explorer's 40"},
        {"a shrink past any", encode_replay(history(7, 12, {5000000})),
         "its shrink path leads past any shrink"},
        {"a shrink path without end",
         encode_replay(history(7, 12, std::vector<std::size_t>(20000))),
         "its shrink path is longer than any the explorer takes"},
    };
    for (const auto& row : rows) EXPECT_EQ(refusal(row.code), row.refusal) << row.what;
}

TEST(ReplayCode, ShowsARefusedCodeEscapedAndCut) {
    try {
        // The escape sequence would clear a terminal and the newline would let the rest pass for a
        // line of the explorer's own. Both must therefore appear as text, and the 500 letters must
        // be cut.
        decode_replay("\x1b[2J\nkez_explore: 1 passed, 0 failed" + std::string(500, 'A'));
        FAIL() << "accepted";
    } catch (const harness::RefusedValue& e) {
        const std::string text = e.what();
        EXPECT_TRUE(text.starts_with("'\\x1b[2J\\x0akez_explore: 1 passed, 0 failed")) << text;
        EXPECT_NE(text.find("AAA...' is not a replay code"), std::string::npos) << text;
        EXPECT_LT(text.size(), 400u);
    }
}

// A change of any kind to a code the explorer printed is refused: it never replays another history.
RC_GTEST_PROP(ReplayCode, AnyChangeToACodeIsRefused, ()) {
    const auto seed = *rc::gen::arbitrary<std::uint64_t>();
    // The upper end is exclusive, so sizes run from 0 to 40, the largest the explorer accepts.
    const int size = *rc::gen::inRange(0, 41);
    const auto path =
        *rc::gen::container<std::vector<std::size_t>>(rc::gen::inRange<std::size_t>(0, 50));
    const bool opening = *rc::gen::arbitrary<bool>();
    const std::string code = encode_replay(history(seed, size, path),
                                           opening ? std::optional<std::size_t>(1) : std::nullopt);
    std::string changed = code;
    // A code holds at least its check, so the range is not empty, and the index always names an
    // existing character.
    const std::size_t at = *rc::gen::inRange<std::size_t>(0, code.size());
    switch (*rc::gen::inRange(0, 5)) {
        case 0:  // a typo
            // distinctFrom rules out the character already there; a typo that changed nothing
            // would rightly be accepted.
            changed[at] = *rc::gen::distinctFrom(rc::gen::inRange<char>(32, 127), code[at]);
            break;
        case 1:  // a character left out
            changed.erase(at, 1);
            break;
        case 2:  // a character added
            changed.insert(at, 1, *rc::gen::inRange<char>(32, 127));
            break;
        case 3:  // cut short
            changed.resize(at);
            // Since at is below the code's length, this always shortens it; at 0 it leaves an
            // empty code.
            break;
        default:  // two neighbours swapped
            // The draw is discarded when there is no right-hand neighbour or when the two are
            // equal, because the swap would then be impossible or leave the code unchanged.
            RC_PRE(at + 1 < code.size() && code[at] != code[at + 1]);
            std::swap(changed[at], changed[at + 1]);
            break;
    }
    // Which reason is given depends on the change, for example too short or a failed check, so
    // only the refusal itself is asserted.
    RC_ASSERT(refusal(changed) != "accepted");
}

}  // namespace
