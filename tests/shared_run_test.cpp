// Programs that a front end runs one after another with the same arguments: each takes the
// others' options, names its own JUnit report, prints its part of one listing and keeps quiet when
// it selects nothing but another one does. The front end here does what scripts/suite does: it
// asks each program for its options and whether it selects a case, then runs them all.
#include "harness/shared_run.hpp"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "harness/run.hpp"
#include "test_support.hpp"

namespace {

using Names = std::vector<std::string>;
using Environment = std::map<std::string, std::string>;

struct Output {
    int status;
    std::string out, err;
};

struct Program {
    std::string name;
    harness::Catalogue catalogue;
    harness::ProgramOptions options{};
};

Output run_program(const Program& program, Names args, const Environment& environment) {
    args.insert(args.begin(), program.name);
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    harness::HostProgram host{out, err};
    host.environment = [&](const std::string& name) -> std::optional<std::string> {
        const auto found = environment.find(name);
        if (found == environment.end()) return std::nullopt;
        return found->second;
    };
    const int status =
        harness::run_harness(program.name, program.catalogue, static_cast<int>(argv.size()),
                             argv.data(), host, {}, program.options);
    return {status, out.str(), err.str()};
}

// What scripts/suite prints and the status of each program, run as it runs them.
struct SharedOutput {
    std::string out, err;
    std::vector<int> statuses;
};

SharedOutput run_shared(const std::vector<Program>& programs, const Names& args) {
    Environment environment;
    for (const Program& p : programs)
        environment[harness::shared_run_programs_variable] += p.name + " ";
    for (const Program& p : programs) {
        const Output names = run_program(p, {"--suite-option-names"}, environment);
        if (names.status != 0) throw std::runtime_error(p.name + " named no options: " + names.err);
        environment[harness::shared_run_options_variable] += names.out;
    }
    for (const Program& p : programs) {
        Names probe = args;
        probe.insert(probe.begin(), "--suite-selects");
        const Output selects = run_program(p, probe, environment);
        // Rejected arguments are named (to no one: the front end runs the program again).
        if (selects.status != 101 && (!selects.out.empty() || !selects.err.empty())) {
            throw std::runtime_error(
                p.name + " printed while asked what it selects: " + selects.out + selects.err);
        }
        if (selects.status == 0)
            environment[harness::shared_run_selecting_variable] += p.name + "\n";
    }
    SharedOutput shared;
    for (const Program& p : programs) {
        const Output r = run_program(p, args, environment);
        shared.out += r.out;
        shared.err += r.err;
        shared.statuses.push_back(r.status);
    }
    return shared;
}

harness::Case passing(std::string name) {
    return {std::move(name), [] {}};
}

// Three programs, the last with an option of its own (--seed N, at least 1).
std::vector<Program> three_programs() {
    return {
        {"first", {passing("alpha_one"), passing("alpha_two")}},
        {"second", {passing("beta")}},
        {"third",
         {passing("gamma")},
         {{"--seed", "N", "the seed",
           [](const std::string& value) {
               if (value == "0") throw std::invalid_argument("must be at least 1");
           }}}},
    };
}

TEST(HarnessSharedRun, TheListingsOfAllProgramsMakeOneListing) {
    struct Row {
        Names filters;
        std::string text;  // the names, each under its program's heading
        Names json;        // the names in the one JSON array
    };
    const std::vector<Row> rows = {
        {{},
         "first:\n  alpha_one\n  alpha_two\nsecond:\n  beta\nthird:\n  gamma\n",
         {"alpha_one", "alpha_two", "beta", "gamma"}},
        // A program that selects nothing prints no heading, and no comma in JSON.
        {{"beta"}, "second:\n  beta\n", {"beta"}},
        {{"gamma"}, "third:\n  gamma\n", {"gamma"}},
        {{"alpha_two", "gamma"}, "first:\n  alpha_two\nthird:\n  gamma\n", {"alpha_two", "gamma"}},
        // Nothing selected anywhere: every program says so under its heading.
        {{"nothing"}, "first:\nsecond:\nthird:\n", {}},
        // The third program's option does not reach the others as a filter.
        {{"--seed", "4", "beta"}, "second:\n  beta\n", {"beta"}},
        {{"--seed=4", "gamma"}, "third:\n  gamma\n", {"gamma"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.filters));
        Names args = row.filters;
        args.insert(args.begin(), "--list");
        const SharedOutput text = run_shared(three_programs(), args);
        EXPECT_EQ(text.out, row.text);
        EXPECT_EQ(text.statuses, std::vector<int>(3, 0));

        args.insert(args.end(), {"--format", "json"});
        const SharedOutput json = run_shared(three_programs(), args);
        EXPECT_EQ(json.statuses, std::vector<int>(3, 0));
        Names listed;
        try {
            for (const auto& entry : nlohmann::ordered_json::parse(json.out)) {
                listed.push_back(entry["name"]);
            }
        } catch (const nlohmann::ordered_json::exception& e) {
            ADD_FAILURE() << "not one JSON document (" << e.what() << "):\n" << json.out;
        }
        EXPECT_EQ(listed, row.json) << json.out;
        EXPECT_EQ(json.err, text.err);
        if (row.json.empty()) {
            EXPECT_EQ(text.err,
                      "first: no case selected by 'nothing'\nsecond: no case selected by "
                      "'nothing'\nthird: no case selected by 'nothing'\n");
        } else {
            EXPECT_EQ(text.err, "");
        }
    }
}

TEST(HarnessSharedRun, AProgramThatSelectsNothingIsQuietButWritesItsReport) {
    TempDir dir;
    const std::string path = (dir.path() / "report.xml").string();
    const SharedOutput r = run_shared(three_programs(), {"beta", "--junit", path});
    EXPECT_EQ(r.statuses, std::vector<int>(3, 0));
    EXPECT_EQ(r.err, "");
    // Only the second program reports; each program has a report of its own.
    EXPECT_EQ(r.out.find("first"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("third"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("second: 1 passed, 0 failed"), std::string::npos) << r.out;
    EXPECT_NE(read_text(dir.path() / "report.second.xml").find(R"(tests="1")"), std::string::npos);
    for (const std::string file : {"report.xml", "report.third.xml"}) {
        EXPECT_NE(read_text(dir.path() / file).find(R"(tests="0")"), std::string::npos) << file;
    }
}

TEST(HarnessSharedRun, OnlyOptionsThatAProgramOfTheRunDeclaresAreTaken) {
    struct Row {
        Names args;
        std::vector<int> statuses;
        std::string err;
    };
    const std::string help = "\nRun 'third --help' to see the options.\n";
    const std::vector<Row> rows = {
        {{"--seed", "4"}, {0, 0, 0}, ""},
        // Its own program still judges the value; the others take it without a look.
        {{"--seed", "0"}, {0, 0, 101}, "third: --seed: must be at least 1" + help},
        {{"--seed"}, {101, 101, 101}, ""},
        {{"--sed", "4"}, {101, 101, 101}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.args));
        const SharedOutput r = run_shared(three_programs(), row.args);
        EXPECT_EQ(r.statuses, row.statuses) << r.err;
        if (!row.err.empty()) {
            EXPECT_EQ(r.err, row.err);
        }
    }
    // Run alone, a program takes its own options only.
    const Output alone = run_program(three_programs()[0], {"--seed", "4"}, {});
    EXPECT_EQ(alone.status, 101);
    EXPECT_EQ(alone.err.substr(0, alone.err.find('\n')), "first: unknown option --seed");
}

TEST(HarnessSharedRun, SuiteOptionNamesPrintsTheProgramsOwnOptionsWhateverTheirValues) {
    const harness::ProgramOptions options{
        {"--gadget", "PATH", "the gadget",
         [](const std::string&) { throw std::invalid_argument("never right"); }, "MINI_GADGET"},
        {"--count", "N", "how many", [](const std::string&) {}}};
    const Program program{"mini", {passing("alpha")}, options};
    const Output r = run_program(program, {"--suite-option-names"}, {{"MINI_GADGET", "/any"}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "--gadget\n--count\n");
    EXPECT_EQ(run_program(program, {"--suite-option-names"}, {}).out, "--gadget\n--count\n");
}

TEST(HarnessSharedRun, EachProgramButTheFirstNamesItsReportAfterItself) {
    struct Row {
        std::string program, path, expected;
    };
    const std::vector<Row> rows = {
        {"first", "out/report.xml", "out/report.xml"},
        {"second", "out/report.xml", "out/report.second.xml"},
        {"third", "report", "report.third.xml"},
        {"third", "a.xml.d/r.XML", "a.xml.d/r.XML.third.xml"},
        {"alone", "out/report.xml", "out/report.xml"},
    };
    for (const Row& row : rows) {
        const harness::SharedRun shared(row.program, {"first", "second", "third"}, {}, {});
        EXPECT_EQ(shared.junit_path(row.path), row.expected) << row.program << " " << row.path;
    }
}

}  // namespace
