// The explorer's world table against docs/contract.md: every rule names rows of the table, and
// every row is named by a rule, so neither can change without the other. And what a history's
// texts and senders reach.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "world.hpp"

namespace kez_explore {
namespace {

// A rule of the document: a paragraph led by a bold title that does not introduce a list (ends
// with a colon), or an item of a list; with the ids of the rows it names.
struct Rule {
    // The whole block with its line feeds, kept so that a failing test can print the rule it is
    // about.
    std::string text;
    // Ids in the order the text names them, repeats included; empty when the rule names none,
    // which the first test reports as a failure.
    std::vector<std::string> rows;
};

// Works in two passes: the lines are first gathered into blocks, then each block is kept as a rule
// or dropped by how it starts, how it ends and whether it names rows.
std::vector<Rule> rules_of(const std::string& document) {
    // Only what a kez must do: the cases' table and what follows it are not rules.
    const std::string rules_part = document.substr(0, document.find("**What each case expects"));
    std::vector<std::string> blocks;
    std::istringstream lines(rules_part);
    bool in_code = false;
    for (std::string line; std::getline(lines, line);) {
        // Opening and closing fences both flip the flag; the next test drops the fence line itself
        // either way.
        if (line.starts_with("```")) in_code = !in_code;
        if (in_code || line.starts_with("```") || line.empty() || line.starts_with("|")) {
            // An empty block acts as a separator, so text after a blank line, table or code does
            // not join what came before. Blocks left empty name no rows and have no title, so the
            // second pass drops them.
            blocks.emplace_back();
            continue;
        }
        // List items need no blank line between them to be split. Any other line continues its
        // block, which lets a rows list wrap onto the next line. The empty check keeps back()
        // valid for the first line.
        if (line.starts_with("- ") || line.starts_with("**") || blocks.empty())
            blocks.emplace_back();
        blocks.back() += line + "\n";
    }
    std::vector<Rule> rules;
    // The bracket's content may span lines, since the class excludes only the closing bracket. An
    // id with a capital, a digit or a hyphen would not match and so would be missed without
    // notice.
    const std::regex named(R"(\[rows: ([^\]]*)\])"), id("`([a-z_.]+)`");
    for (const std::string& block : blocks) {
        const bool led_by_title = block.starts_with("**");
        const bool item = block.starts_with("- ");
        std::vector<std::string> rows;
        for (std::sregex_iterator m(block.begin(), block.end(), named), end; m != end; ++m) {
            // A copy of its own, because the inner iterator points into this string and must not
            // outlive it.
            const std::string ids = (*m)[1];
            for (std::sregex_iterator i(ids.begin(), ids.end(), id); i != end; ++i) {
                rows.push_back((*i)[1]);
            }
        }
        // Each line was stored with a line feed, so the last character that counts is the one
        // before the trailing feeds. The npos test guards empty blocks.
        const bool introduces_a_list = block.find_last_not_of("\n") != std::string::npos &&
                                       block[block.find_last_not_of("\n")] == ':';
        // A block naming rows is a rule whatever its form; without rows it must be an item, or a
        // titled paragraph not ending in a colon.
        if (rows.empty() && !item && !(led_by_title && !introduces_a_list)) continue;
        rules.push_back({block, rows});
    }
    return rules;
}

// A file that cannot be opened yields an empty string rather than an error; the tests notice
// through what they then fail to find.
std::string contract() {
    std::ifstream in(std::string(HOOK_CHAIN_SOURCE_DIR) + "/docs/contract.md");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(WorldTable, EveryRuleOfTheContractNamesRowsOfTheTable) {
    std::set<std::string> ids;
    for (const WorldRow& row : world_table()) {
        // insert reports false for an id already present, so this both collects the ids and
        // catches duplicates.
        EXPECT_TRUE(ids.insert(std::string(row.id)).second) << "two rows are " << row.id;
        EXPECT_FALSE(row.generator.empty()) << row.id << " names nothing that produces it";
    }
    const std::vector<Rule> rules = rules_of(contract());
    // Without this, an unread document would give no rules and the loop below would pass having
    // checked nothing.
    ASSERT_GT(rules.size(), 10u) << "docs/contract.md was not read";
    for (const Rule& rule : rules) {
        EXPECT_FALSE(rule.rows.empty()) << "this rule names no row of the world table:\n"
                                        << rule.text;
        for (const std::string& id : rule.rows) {
            EXPECT_TRUE(ids.contains(id))
                << "no row of the world table is " << id << ", named by:\n"
                << rule.text;
        }
    }
}

TEST(WorldTable, EveryRowIsNamedByARule) {
    std::set<std::string> named;
    for (const Rule& rule : rules_of(contract())) named.insert(rule.rows.begin(), rule.rows.end());
    for (const WorldRow& row : world_table()) {
        EXPECT_TRUE(named.contains(std::string(row.id)))
            << "no rule of docs/contract.md names the row " << row.id;
    }
}

// The reading of the document itself: a rule without rows is one, an introduction is none.
TEST(WorldTable, RulesAreTheTitledParagraphsAndTheItems) {
    // Covers each way a block is treated: a titled rule, a title introducing a list, an item
    // without rows, an item whose rows wrap, plain text, and the heading that ends the rules.
    // Three of them remain.
    const std::vector<Rule> rules = rules_of(
        "**A title.** Says what must be. [rows: `a.b`]\n\n**A list.** It follows:\n\n- an item, "
        "no rows\n- another [rows: `c.d`,\n  `e.f`]\n\nplain text\n\n**What each case "
        "expects** - not a rule\n");
    ASSERT_EQ(rules.size(), 3u);
    EXPECT_EQ(rules[0].rows, std::vector<std::string>{"a.b"});
    EXPECT_TRUE(rules[1].rows.empty());
    EXPECT_EQ(rules[2].rows, (std::vector<std::string>{"c.d", "e.f"}));
}

// Gives back the exact set of ids one text reaches in a fresh Coverage, so a row reached wrongly
// fails a comparison just as a missed one does.
std::set<std::string> text_rows(const std::string& text, bool no_line_feed = false) {
    Coverage coverage;
    reach_text_rows(coverage, text, no_line_feed);
    std::set<std::string> ids;
    for (const WorldRow& row : world_table()) {
        if (coverage.reached(row.row)) ids.insert(std::string(row.id));
    }
    return ids;
}

TEST(WorldTable, ATextReachesTheRowsOfWhatIsInIt) {
    struct Case {
        std::string text;
        bool no_line_feed;
        std::set<std::string> rows;
    };
    // The two-byte character takes offsets 4095 and 4096, so it straddles the 4096-byte boundary;
    // in the next text it starts at 4096 and is not split.
    std::string cut_at_4k(4095, 'x');
    cut_at_4k += "\xc3\xa9";
    std::string whole_at_4k(4096, 'x');
    whole_at_4k += "\xc3\xa9";
    // text.plain is expected together with text.no_line_feed or text.long, but not with quotes,
    // markup, line breaks, white ends or non-ASCII bytes.
    const std::vector<Case> cases = {
        {"plain words msg1.", false, {"text.plain"}},
        {" msg2.\r\n", false, {"text.white_ends", "text.line_breaks"}},
        {"msg3.", true, {"text.plain", "text.no_line_feed"}},
        {"a \"q\" \\ msg4.", false, {"text.quotes"}},
        {"<b>&amp; msg5.", false, {"text.markup"}},
        {"caf\xc3\xa9 msg6.", false, {"text.non_ascii"}},
        {cut_at_4k, false, {"text.non_ascii", "text.read_boundary"}},
        {whole_at_4k, false, {"text.non_ascii"}},
        {std::string(8 * 1024, 'x'), false, {"text.plain", "text.long"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text_rows(c.text, c.no_line_feed), c.rows) << c.text.substr(0, 40);
    }
}

TEST(WorldTable, ASenderReachesOneRow) {
    const std::vector<std::string> agents = {"a", "ab"};
    // A quote alone is enough to make a sender count as markup.
    const std::map<std::string, Row> cases = {{"ab", Row::sender_agent},
                                              {"outsider", Row::sender_plain},
                                              {"x</kez_messages>", Row::sender_markup},
                                              {"a\"b", Row::sender_markup}};
    for (const auto& [sender, row] : cases) {
        Coverage coverage;
        reach_sender_rows(coverage, sender, agents);
        // A count of one together with the expected row being reached proves that no other row
        // was.
        EXPECT_EQ(coverage.rows_reached(), 1u) << sender;
        EXPECT_TRUE(coverage.reached(row)) << sender;
    }
}

TEST(WorldTable, CoverageCountsHistoriesAndNamesWhatNoneReached) {
    // one and two each stand for a history; run sums them, so text_plain counts twice and
    // cache_absent once, leaving all but two rows unreached.
    Coverage run, one, two;
    one.reach(Row::text_plain);
    one.reach(Row::cache_absent);
    two.reach(Row::text_plain);
    run.add(one);
    run.add(two);
    EXPECT_EQ(run.histories_reaching(Row::text_plain), 2u);
    EXPECT_EQ(run.histories_reaching(Row::cache_absent), 1u);
    EXPECT_EQ(run.never_reached().size(), row_count - 2);
    EXPECT_EQ(reached_text(run), "reached 2 of " + std::to_string(row_count) + " states");
    const std::string table = coverage_table(run);
    EXPECT_NE(table.find("reached text.plain"), std::string::npos) << table;
    // The extra spaces pad NEVER to the width of "reached", so the ids line up.
    EXPECT_NE(table.find("NEVER   text.markup"), std::string::npos) << table;
}

}  // namespace
}  // namespace kez_explore
