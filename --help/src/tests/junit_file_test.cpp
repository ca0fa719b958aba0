// The JUnit report's file, against a program under test that read --junit from the suite's
// command line and planted something where the harness writes its temporary file: whatever it
// planted, nothing outside is written, and the report still lands at its path.
#include "harness/junit_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "harness/check.hpp"
#include "harness/run.hpp"
#include "test_platform.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* outside_text = "a file outside the run; the report must not touch it\n";

// What a program under test leaves at a name beside the report, leading outside the run: `file`
// holds outside_text, `missing` is where nothing is yet (nothing may be created there).
struct Plant {
    const char* kind;
    std::function<void(const fs::path& name, const fs::path& file, const fs::path& missing)> make;
};

const std::vector<Plant>& plants() {
    static const std::vector<Plant> rows = {
        {"a symbolic link to a file outside",
         [](const fs::path& name, const fs::path& file, const fs::path&) {
             fs::create_symlink(file, name);
         }},
        {"a symbolic link to where a file outside would be",
         [](const fs::path& name, const fs::path&, const fs::path& missing) {
             fs::create_symlink(missing, name);
         }},
        {"a hard link to a file outside",
         [](const fs::path& name, const fs::path& file, const fs::path&) {
             fs::create_hard_link(file, name);
         }},
    };
    return rows;
}

// A report directory and a directory outside it, with what a row planted at `names`.
struct PlantedRun {
    TempDir dir;
    fs::path report, outside_file, outside_missing;
    std::string why_not;  // set when this system cannot make what the row plants

    PlantedRun(const Plant& plant, const std::vector<std::string>& names) {
        fs::create_directory(dir.path() / "reports");
        fs::create_directory(dir.path() / "outside");
        report = dir.path() / "reports" / "report.xml";
        outside_file = dir.path() / "outside" / "kept.txt";
        outside_missing = dir.path() / "outside" / "created.txt";
        std::ofstream(outside_file, std::ios::binary) << outside_text;
        for (const std::string& name : names) {
            try {
                plant.make(report.parent_path() / name, outside_file, outside_missing);
            } catch (const fs::filesystem_error& e) {
                why_not = std::string(plant.kind) + ": " + e.what();  // Windows without privilege
            }
        }
    }

    // What went wrong outside; empty when nothing there changed.
    std::string harm() const {
        std::string found;
        if (read_text(outside_file) != outside_text) found += "the outside file was written; ";
        if (fs::exists(fs::symlink_status(outside_missing))) found += "a file outside was made; ";
        return found;
    }
};

harness::Catalogue one_passing_case() {
    return {{"passes", [] {}}};
}

TEST(JunitFile, WhatIsPlantedAtTheTemporaryNameIsNotWrittenThrough) {
    for (const Plant& plant : plants()) {
        SCOPED_TRACE(plant.kind);
        PlantedRun run(plant, {"report.xml.partial"});
        if (!run.why_not.empty()) {
            std::cout << "skipped: " << run.why_not << "\n";
            continue;
        }
        const std::string report = run.report.string();
        std::vector<const char*> argv{"mini", "--junit", report.c_str()};
        std::ostringstream out, err;
        const int status = harness::run_harness(
            "mini", one_passing_case(), static_cast<int>(argv.size()), argv.data(), {out, err});
        EXPECT_EQ(run.harm(), "");
        EXPECT_EQ(status, 0) << err.str();
        const std::string xml = read_text(run.report);
        EXPECT_NE(xml.find(R"(<testcase classname="mini" name="passes")"), std::string::npos)
            << xml;
        EXPECT_EQ(test_platform::xml_problems(xml), "");
    }
}

// The names the file takes, one after the other, instead of random ones.
std::function<std::string()> suffixes(std::vector<std::string> names) {
    return [names = std::move(names), next = std::size_t{0}]() mutable {
        return names.at(std::min(next++, names.size() - 1));
    };
}

// Everything in the report's directory, by name.
std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The old temporary name, and the very name the file would take first: both are passed over.
TEST(JunitFile, PassesOverEveryNameWhereSomethingWasPlanted) {
    for (const Plant& plant : plants()) {
        SCOPED_TRACE(plant.kind);
        PlantedRun run(plant, {"report.xml.partial", "report.xml.partial-first"});
        if (!run.why_not.empty()) {
            std::cout << "skipped: " << run.why_not << "\n";
            continue;
        }
        std::string why;
        std::optional<harness::JunitFile> file =
            harness::JunitFile::prepare(run.report.string(), why, suffixes({"first", "second"}));
        ASSERT_TRUE(file) << why;
        EXPECT_EQ(entries(run.report.parent_path()),
                  (std::vector<std::string>{"report.xml.partial", "report.xml.partial-first",
                                            "report.xml.partial-second"}));
        ASSERT_TRUE(file->commit("<testsuites/>\n", why)) << why;
        EXPECT_EQ(run.harm(), "");
        EXPECT_EQ(read_text(run.report), "<testsuites/>\n");
        // What was planted stays as it was: the harness removes nothing it did not make.
        EXPECT_EQ(entries(run.report.parent_path()),
                  (std::vector<std::string>{"report.xml", "report.xml.partial",
                                            "report.xml.partial-first"}));
    }
}

TEST(JunitFile, FailsWithTheReasonWhenEveryNameItTriesIsTaken) {
    PlantedRun run(plants().front(), {"report.xml.partial-taken"});
    if (!run.why_not.empty()) GTEST_SKIP() << run.why_not;
    std::string why;
    EXPECT_FALSE(harness::JunitFile::prepare(run.report.string(), why, suffixes({"taken"})));
    EXPECT_EQ(why, std::generic_category().message(EEXIST));
    EXPECT_EQ(run.harm(), "");
    EXPECT_FALSE(fs::exists(fs::symlink_status(run.report)));
}

// The file stays open while the cases run kez, which must not get a way to write into it.
TEST(JunitFile, IsNotInheritedByTheProcessesTheCasesStart) {
    TempDir dir;
    const fs::path report = dir.path() / "report.xml";
    std::size_t files = 0;
    std::optional<int> inheritable;
    const auto look_at_the_open_file = [&] {
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            ++files;
            inheritable = test_platform::inheritable_descriptors_on(entry.path());
        }
    };
    const harness::Catalogue catalogue{{"looks", look_at_the_open_file}};
    const std::string path = report.string();
    std::vector<const char*> argv{"mini", "--junit", path.c_str()};
    std::ostringstream out, err;
    ASSERT_EQ(harness::run_harness("mini", catalogue, static_cast<int>(argv.size()), argv.data(),
                                   {out, err}),
              0)
        << err.str();
    ASSERT_EQ(files, 1u) << "the report's temporary file is there while the cases run";
    if (!inheritable) GTEST_SKIP() << "this system does not list a process's open files";
    EXPECT_EQ(*inheritable, 0);
}

}  // namespace
