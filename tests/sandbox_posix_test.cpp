// Sandbox fixtures where POSIX file systems differ from Windows ones: names may hold any byte but
// '/' and NUL, and anyone may make a symbolic link.
#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/sandbox.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;

TEST(CreateAgent, ANameJsonMustEscapeIsEscapedInInfoButNotInThePath) {
    const support::SandboxHome home = support::setup_home();
    const std::string name = "q\"b\\t\tc\x01 é";
    const fs::path perch = support::create_agent(home, name, "s");
    EXPECT_EQ(perch.filename().string(), name);
    EXPECT_TRUE(read_text(perch / "info.json").starts_with(R"({"kez_id":"q\"b\\t\tc\u0001 é",)"));
}

TEST(Files, AMarkerThatIsADirectoryOrALinkToOneExists) {
    TempDir tmp;
    fs::create_directory(tmp.path() / "dir");
    fs::create_symlink(tmp.path() / "dir", tmp.path() / "link");
    fs::create_symlink(tmp.path() / "missing", tmp.path() / "dangling");
    EXPECT_TRUE(support::path_exists(tmp.path() / "dir"));
    EXPECT_TRUE(support::path_exists(tmp.path() / "link"));
    EXPECT_FALSE(support::path_exists(tmp.path() / "dangling"));
}

}  // namespace
