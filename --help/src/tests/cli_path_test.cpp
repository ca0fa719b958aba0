// The kez under test as a run chooses it: the same checks as CLI_PATH gets when the suite is
// configured, and one choice, made before any case reads it.
#include "support/cli_path.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

TEST(CliPathProblem, NamesWhatTheBuildWouldRefuseInCliPath) {
    const std::string absolute = BUNDLED_KEZ_PATH;
    // The tests append the bad byte straight after the valid path and the messages count bytes
    // from 1, so after a path of 20 bytes it is byte 21.
    const std::string at_end = std::to_string(absolute.size() + 1);
    struct Row {
        std::string path, problem;
    };
    // An empty problem means the path is accepted. The lone 0xc3 starts a two-byte character that
    // never ends, and ed a0 80 would encode the surrogate U+D800, which is reported at its first
    // byte.
    const std::vector<Row> rows = {
        {absolute, ""},
        {absolute + "/caf\xc3\xa9 kez", ""},
        {"bin/kez", "must be an absolute path, got 'bin/kez'"},
        {"caf\xc3\xa9", "must be an absolute path, got 'caf\xc3\xa9'"},
        {"", "must be an absolute path, got ''"},
        {absolute + "\"", "must not contain a double quote, got '" + absolute + "\"'"},
        {absolute + "\t", "must not contain control characters (found character code 9)"},
        {absolute + "\x7f", "must not contain control characters (found character code 127)"},
        {absolute + "\xff",
         "must be UTF-8 text (byte " + at_end + " is 0xff, which UTF-8 does not allow there)"},
        {absolute + "\xc3",
         "must be UTF-8 text (byte " + at_end + " is 0xc3, which UTF-8 does not allow there)"},
        {absolute + "\xed\xa0\x80",
         "must be UTF-8 text (byte " + at_end + " is 0xed, which UTF-8 does not allow there)"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(support::cli_path_problem(row.path), row.problem)
            << testing::PrintToString(row.path);
    }
}

// Reading the path is what fixes it: a later choice throws and leaves the value alone. The last
// check also needs that nothing in this process chose another path earlier.
TEST(CliPathChoice, CannotChangeOnceTheKezWasRead) {
    // A copy, so that the comparison below does not depend on what the call returned staying
    // unchanged.
    const std::string read(support::configured_cli_path());
    EXPECT_THROW(support::choose_cli_path("/somewhere/else/kez"), std::logic_error);
    EXPECT_EQ(support::configured_cli_path(), read);
    EXPECT_EQ(support::configured_cli_path(), support::built_cli_path());
}

}  // namespace
