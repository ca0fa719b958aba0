#include "support/file_names.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;

// Names the explorer's agents may have and names some system stores as another: each one the
// system is said to keep must come back from the directory it was made in exactly as it went in.
TEST(FileNames, EveryNameSaidToBeKeptComesBackAsItWasMade) {
    const std::vector<std::string> names = {
        "a",       "a.b",  "a-b_Q9", ".hidden", "a.",   "a..",   "a ",  "a. ", "con", "CON",
        "nul.txt", "com1", "lpt9.x", "con.",    "conb", "com10", "a:b", "a?",  "a|b", "a*"};
    for (const std::string& name : names) {
        if (!support::keeps_file_name(name)) continue;
        TempDir dir;
        std::error_code error;
        fs::create_directory(dir.path() / fs::path(std::u8string(name.begin(), name.end())), error);
        ASSERT_FALSE(error) << "'" << name << "': " << error.message();
        std::vector<std::string> listed;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
            const std::u8string bytes = entry.path().filename().u8string();
            listed.emplace_back(bytes.begin(), bytes.end());
        }
        EXPECT_EQ(listed, std::vector<std::string>{name}) << "'" << name << "' is said to be kept";
    }
}

TEST(FileNames, PlainNamesAreKeptAndPathsAreNot) {
    for (const char* name : {"a", "a.b", "a-b_Q9", ".hidden", "conb", "com10"}) {
        EXPECT_TRUE(support::keeps_file_name(name)) << name;
    }
    for (const char* name : {"", ".", "..", "a/b"}) {
        EXPECT_FALSE(support::keeps_file_name(name)) << "'" << name << "'";
    }
}

}  // namespace
