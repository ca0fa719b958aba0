// The bundled kez at scale: hook-check draining 1 to 100 000 pending rows, deliver of 1 000
// messages back to back, and exactly-once delivery while several deliver processes race hook-check.
#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/kez_commands.hpp"
#include "support/kez_names.hpp"
#include "support/sandbox.hpp"
#include "support/spool.hpp"
#include "timing.hpp"

namespace {

namespace kez = support::kez;
// Shared by the sandbox setup and the calls: the session given to create_agent is the one invoke
// puts in the environment and the hook-check input carries, so they have to stay equal.
const std::string session = "bench-session";
const std::string agent = "bench-agent";

// Runs one kez process to its end and returns its result unjudged; deliver_scale checks the exit
// code itself, while the other callers go by what was printed and what is left in the spool.
process::ProcessResult invoke(const support::SandboxHome& home, std::vector<std::string> args,
                              const std::string& input) {
    process::Command command = support::cli_cmd(home);
    command.args = std::move(args);
    command.env.emplace_back(kez::env_session_id, session);
    return process::run_process(command, input);
}

// Fills the spool directly through SQLite instead of running deliver once per row, which would
// take 100 000 processes for the largest size.
void insert_pending(const support::SandboxPath& perch, int rows) {
    sqlite3* db = nullptr;
    sqlite3_open((perch / "spool.db").full().c_str(), &db);
    sqlite3_exec(db, std::string(support::spool_table_statement).c_str(), nullptr, nullptr,
                 nullptr);
    // One transaction around all the inserts; without it SQLite would commit each row on its own,
    // and seeding would take far longer.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO messages (from_id, body, created_at, ttl_seconds) "
                       "VALUES ('bench', 'message ' || ?1, 0, 0)",
                       -1, &insert, nullptr);
    for (int i = 0; i < rows; ++i) {
        sqlite3_bind_int(insert, 1, i);
        sqlite3_step(insert);
        // A stepped statement has to be reset before the next pass can bind a new value to it.
        sqlite3_reset(insert);
    }
    // Finalized before the close, because sqlite3_close refuses a connection that still has open
    // statements.
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// Bodies of the messages a hook-check printed.
std::vector<std::string> printed_bodies(const std::string& out) {
    std::vector<std::string> bodies;
    // No output means no messages; parsing an empty string as JSON would throw.
    if (out.empty()) return bodies;
    const auto doc = nlohmann::ordered_json::parse(out);
    const std::string context = doc["hookSpecificOutput"]["additionalContext"];
    const std::string open = "\">", close = "</message>";
    // In x">hi</message> the marker is found at 1 and the closing tag at 5, so the body starts at
    // 3 and has 5 - 1 - 2 = 2 characters. The search resumes at the closing tag, so a "> inside a
    // body does not start another one.
    for (auto at = context.find(open); at != std::string::npos; at = context.find(open, at)) {
        const auto end = context.find(close, at);
        bodies.push_back(context.substr(at + open.size(), end - at - open.size()));
        at = end;
    }
    return bodies;
}

void drain_scale() {
    std::printf("hook-check draining N pending rows\n");
    double per_row_at_10000 = 0;
    for (const int rows : {1, 100, 10000, 100000}) {
        // A new sandbox for each size, so no count includes rows of an earlier one.
        const support::SandboxHome home = support::setup_home();
        const auto perch = support::create_agent(home, agent, session);
        insert_pending(perch, rows);
        std::size_t printed = 0;
        // Times the whole hook-check process and the parsing of its output; the seeding is already
        // done.
        const double seconds = bench::seconds_of([&] {
            printed = printed_bodies(invoke(home, {"hook-check"}, kez::hook_check_input(session))
                                         .output.stdout_bytes)
                          .size();
        });
        const support::SpoolConnection spool(perch, support::SpoolAccess::read);
        // For example, 0.5 s for 10 000 rows is 50 us per row.
        const double per_row_us = seconds / rows * 1e6;
        // Kept for the ratio below, so 10000 has to come before 100000 in the list.
        if (rows == 10000) per_row_at_10000 = per_row_us;
        std::printf("  %7d rows: %9.2f ms, %8.2f us/row, printed %zu, pending after %lld\n", rows,
                    seconds * 1e3, per_row_us, printed,
                    static_cast<long long>(support::count_pending(spool)));
        if (rows == 100000) {
            // Below 10 000 rows the process start-up dominates; past it the cost per row must not
            // grow.
            bench::verdict("  us/row at 100 000 / us/row at 10 000", per_row_us / per_row_at_10000,
                           1.2);
        }
    }
}

// Nothing drains the spool here, so the messages pile up for one agent and the ratio shows whether
// a deliver slows down as they do.
void deliver_scale() {
    const support::SandboxHome home = support::setup_home();
    support::create_agent(home, agent, session);
    std::vector<double> first, last;
    constexpr int messages = 1000;
    for (int i = 0; i < messages; ++i) {
        const double s = bench::seconds_of([&] {
            if (invoke(home, {"deliver", agent, "bench"}, "message " + std::to_string(i)).code !=
                0) {
                std::fprintf(stderr, "deliver failed\n");
                std::exit(1);
            }
        });
        (i < 100 ? first : last).push_back(s);
    }
    // last holds the times of messages 100 to 999; dropping all but 100 leaves 900 to 999. This
    // needs at least 200 messages.
    last.erase(last.begin(), last.end() - 100);
    std::printf("deliver of %d messages back to back\n", messages);
    std::printf("  median of the first 100: %.2f ms, of the last 100: %.2f ms\n",
                bench::median(first) * 1e3, bench::median(last) * 1e3);
    bench::verdict("  last 100 / first 100 (flat = 1)", bench::median(last) / bench::median(first),
                   1.2);
}

// True when every message was printed exactly once and none is left pending.
bool race() {
    const support::SandboxHome home = support::setup_home();
    const auto perch = support::create_agent(home, agent, session);
    constexpr int senders = 4, per_sender = 100;
    // Set to the full count before any thread starts, so the checker cannot see zero early.
    std::atomic<int> delivering{senders};
    std::mutex mutex;
    std::map<std::string, int> seen;
    // Bodies are unique, such as m2-17, so a count above one means the same message was printed
    // twice.
    const auto drain_once = [&] {
        for (const std::string& body :
             printed_bodies(invoke(home, {"hook-check"}, kez::hook_check_input(session))
                                .output.stdout_bytes)) {
            std::lock_guard lock(mutex);
            ++seen[body];
        }
    };
    std::vector<std::thread> threads;
    for (int s = 0; s < senders; ++s) {
        threads.emplace_back([&, s] {
            for (int i = 0; i < per_sender; ++i) {
                invoke(home, {"deliver", agent, "sender" + std::to_string(s)},
                       "m" + std::to_string(s) + "-" + std::to_string(i));
            }
            // Counted down only after this sender's last deliver process has ended.
            --delivering;
        });
    }
    std::thread checker([&] {
        while (delivering > 0) drain_once();
    });
    for (auto& t : threads) t.join();
    checker.join();
    drain_once();  // whatever arrived after the checker's last look

    // Counts messages, not extra copies: one printed three times adds 1.
    int twice = 0;
    for (const auto& [body, count] : seen) twice += count > 1;
    const support::SpoolConnection spool(perch, support::SpoolAccess::read);
    std::printf("%d deliver processes racing hook-check, %d messages each\n", senders, per_sender);
    std::printf("  printed %zu distinct of %d, printed more than once %d, pending after %lld\n",
                seen.size(), senders * per_sender, twice,
                static_cast<long long>(support::count_pending(spool)));
    const bool held =
        seen.size() == senders * per_sender && twice == 0 && support::count_pending(spool) == 0;
    std::printf("  exactly once: %s\n", held ? "held" : "BROKEN");
    return held;
}

}  // namespace

int main() {
    drain_scale();
    deliver_scale();
    // A broken exactly-once delivery is a wrong result, not a slow one: the run fails.
    return race() ? 0 : 1;
}
