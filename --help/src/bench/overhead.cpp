// How much a full suite run costs beyond the kez processes it runs. Interleaved, in one run:
// (a) the hook_chain program against the bundled kez, and (b) a bare driver making exactly the same
// kez invocations with the same inputs, on sandboxes prepared beforehand, with the same
// parallelism (every case at once) and no checks. (c) is (b) plus building and removing the
// sandboxes, which every run must do, each in its case's thread as the suite does it, and (d) is
// the harness running the catalogue inside this process, without a suite process to start and end:
// together they show where the difference goes. With HOOK_CHAIN_BASELINE naming another build of
// the suite (bench/run overhead builds the suite as it was before the failure reports), (e) runs
// that program too, in the same interleaving, so the two suites are compared side by side against
// the same kez.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/run.hpp"
#include "hook_chain/catalogue.hpp"
#include "support/files.hpp"
#include "support/inbox.hpp"
#include "support/kez_commands.hpp"
#include "support/kez_names.hpp"
#include "support/sandbox.hpp"
#include "support/spool.hpp"
#include "support/suite_entry.hpp"
#include "timing.hpp"

namespace {

namespace kez = support::kez;

struct Invocation {
    std::vector<std::string> args;
    std::string input;
    std::optional<std::string> session;  // KEZ_SESSION_ID, for the hooks
};

struct PreparedCase {
    support::SandboxHome home;
    std::vector<Invocation> invocations;
};

Invocation hook(std::string_view name, const std::string& session) {
    const std::string input =
        name == kez::hook_idle ? kez::hook_idle_input(session) : kez::hook_check_input(session);
    return {{std::string(name)}, input, session};
}

// What each of the seven cases builds in its sandbox before its first kez invocation, and the
// invocations it then makes.
struct Recipe {
    const char* agent;
    std::string session;
    std::function<void(const support::SandboxPath&)> prepare_perch;
    std::vector<Invocation> invocations;
};

std::vector<Recipe> recipes() {
    const auto nothing = [](const support::SandboxPath&) {};
    return {
        {"chain-agent",
         "test-session-chain-007",
         nothing,
         {{{"deliver", "chain-agent", "test-sender"}, "Chain test message\n", std::nullopt},
          hook(kez::hook_check, "test-session-chain-007"),
          hook(kez::hook_idle, "test-session-chain-007")}},
        {"idle-agent",
         "test-session-idle-003",
         [](const auto& perch) { support::write_file(perch / kez::idle_ready, ""); },
         {hook(kez::hook_check, "test-session-idle-003")}},
        {"msg-agent",
         "test-session-msg-002",
         [](const auto& perch) {
             support::seed_spool(perch);
             support::write_file(perch / kez::has_messages, "");
         },
         {hook(kez::hook_check, "test-session-msg-002")}},
        {"empty-agent",
         "test-session-empty-001",
         nothing,
         {hook(kez::hook_check, "test-session-empty-001")}},
        {"idle-drain-agent",
         "test-session-idle-drain-005",
         [](const auto& perch) { support::write_inbox_message(perch); },
         {hook(kez::hook_idle, "test-session-idle-drain-005")}},
        {"idle-set-agent",
         "test-session-idle-004",
         nothing,
         {hook(kez::hook_idle, "test-session-idle-004")}},
        {"cache-agent",
         "test-session-cache-006",
         nothing,
         {hook(kez::hook_check, "test-session-cache-006")}},
    };
}

PreparedCase prepare(const Recipe& recipe) {
    support::SandboxHome home = support::setup_home();
    recipe.prepare_perch(support::create_agent(home, recipe.agent, recipe.session));
    return {std::move(home), recipe.invocations};
}

void invoke(const PreparedCase& c) {
    for (const Invocation& call : c.invocations) {
        support::KezCall run{support::cli_cmd(c.home), call.input, "spawn", "wait"};
        run.command.args = call.args;
        if (call.session) run.command.env.emplace_back(kez::env_session_id, *call.session);
        support::run_kez(std::move(run));
    }
}

// (b): every case's invocations at once, on sandboxes built beforehand.
void run_bare(const std::vector<PreparedCase>& cases) {
    std::vector<std::thread> threads;
    for (const PreparedCase& c : cases) threads.emplace_back([&c] { invoke(c); });
    for (std::thread& t : threads) t.join();
}

// (c): as the suite runs its cases, every case's thread builds its sandbox, makes its invocations
// and removes the sandbox, all cases at once.
void run_with_fixtures(const std::vector<Recipe>& all) {
    std::vector<std::thread> threads;
    for (const Recipe& recipe : all) threads.emplace_back([&recipe] { invoke(prepare(recipe)); });
    for (std::thread& t : threads) t.join();
}

void run_suite_program(const std::string& path) {
    const auto result = process::run_process({path, {"--color", "never"}, {}}, "");
    if (result.code != 0) {
        std::fprintf(stderr, "%s failed:\n%s\n", path.c_str(), result.output.stdout_bytes.c_str());
        std::exit(1);
    }
}

void run_suite() { run_suite_program(HOOK_CHAIN_PATH); }

// The same catalogue run by the harness inside this process: no suite process to start and end.
void run_in_process() {
    static const harness::Catalogue catalogue = support::with_case_records(hook_chain::catalogue());
    const char* argv[] = {"hook_chain", "--color", "never"};
    std::ostringstream out, err;
    if (harness::run_harness(hook_chain::suite_name, catalogue, 3, argv, {out, err}) != 0) {
        std::fprintf(stderr, "in-process run failed:\n%s\n", out.str().c_str());
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::atoi(argv[1]) : 30;
    const char* baseline_env = std::getenv("HOOK_CHAIN_BASELINE");
    const std::string baseline = baseline_env != nullptr ? baseline_env : "";
    std::vector<double> suite, bare, bare_with_fixtures, in_process, before;
    const std::vector<Recipe> all = recipes();
    run_suite();  // warm the page cache for both sides
    if (!baseline.empty()) run_suite_program(baseline);
    for (int i = 0; i < repetitions; ++i) {
        suite.push_back(bench::seconds_of(run_suite));
        if (!baseline.empty()) {
            before.push_back(bench::seconds_of([&] { run_suite_program(baseline); }));
        }
        {
            std::vector<PreparedCase> cases;
            for (const Recipe& recipe : all) cases.push_back(prepare(recipe));
            bare.push_back(bench::seconds_of([&] { run_bare(cases); }));
        }
        in_process.push_back(bench::seconds_of(run_in_process));
        // (c) adds what no run can skip: building each sandbox and removing it again.
        bare_with_fixtures.push_back(bench::seconds_of([&] { run_with_fixtures(all); }));
    }
    std::printf("repetitions                              %8d\n", repetitions);
    std::printf("(a) full hook_chain run, median          %8.2f ms\n", bench::median(suite) * 1e3);
    std::printf("(b) bare kez invocations, median         %8.2f ms\n", bench::median(bare) * 1e3);
    std::printf("(c) fixtures+invocations+cleanup, median %8.2f ms\n",
                bench::median(bare_with_fixtures) * 1e3);
    std::printf("(d) harness run in this process, median  %8.2f ms\n",
                bench::median(in_process) * 1e3);
    if (!baseline.empty()) {
        std::printf("(e) suite before failure reports, median %8.2f ms  (%s)\n",
                    bench::median(before) * 1e3, baseline.c_str());
    }
    bench::verdict("ratio (a)/(b)", bench::median(suite) / bench::median(bare), 1.15);
    if (!baseline.empty()) {
        bench::verdict("ratio (a)/(e): now / before", bench::median(suite) / bench::median(before),
                       1.05);
    }
    std::printf("%-40s %8.3f\n", "ratio (c)/(b): sandboxes built+removed",
                bench::median(bare_with_fixtures) / bench::median(bare));
    std::printf("%-40s %8.3f\n", "ratio (d)/(c): harness, threads, checks",
                bench::median(in_process) / bench::median(bare_with_fixtures));
    std::printf("%-40s %8.3f\n", "ratio (a)/(d): suite process start, exit",
                bench::median(suite) / bench::median(in_process));
    return 0;
}
