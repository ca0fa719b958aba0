// A kez test double: it runs the bundled kez and then, when FAKE_KEZ_FAULT names a fault, breaks
// the contract in exactly that one way. Without FAKE_KEZ_FAULT it conforms. The suite passes its
// own environment through to kez, so a test selects the fault by setting the variable for a run.
#include <csignal>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "process/process.hpp"
#include "support/files.hpp"
#include "test_platform.hpp"

namespace fs = std::filesystem;

namespace {

struct Invocation {
    std::string subcommand;
    std::vector<std::string> args;  // the whole command line after the program name
    std::string input;
};

struct Outcome {
    std::string out, err;
    int code = 0;
};

Outcome run_real_kez(const Invocation& call) {
    process::Command command{BUNDLED_KEZ_PATH, call.args, {}};
    const process::ProcessResult result = process::run_process(command, call.input);
    return {result.output.stdout_bytes, result.output.stderr_bytes, result.code};
}

fs::path data_root() {
    const char* zmt_home = std::getenv("ZMT_HOME");
    return fs::path(zmt_home != nullptr ? zmt_home : "") / "kezery";
}

// Each sandbox holds one agent, so its perch is the only directory below the data root.
fs::path the_perch() {
    for (const fs::directory_entry& entry : fs::directory_iterator(data_root())) {
        if (entry.is_directory()) return entry.path();
    }
    throw std::runtime_error("fake_kez: no perch below " + data_root().string());
}

void touch(const fs::path& path) { std::ofstream(path, std::ios::app); }

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string session_of(const Invocation& call) {
    const auto doc = nlohmann::ordered_json::parse(call.input, nullptr, false);
    return doc.is_object() && doc.contains("session_id") ? doc["session_id"].get<std::string>()
                                                         : "";
}

// Runs SQL on the perch's spool and returns the first column of every row it yields.
std::vector<std::string> spool_sql(const std::string& sql) {
    const fs::path path = the_perch() / "spool.db";
    std::vector<std::string> rows;
    if (!fs::exists(path)) return rows;
    sqlite3* db = nullptr;
    sqlite3_open_v2(support::utf8_path(path).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_exec(
        db, sql.c_str(),
        [](void* out, int, char** values, char**) {
            static_cast<std::vector<std::string>*>(out)->push_back(values[0] ? values[0] : "");
            return 0;
        },
        &rows, nullptr);
    sqlite3_close(db);
    return rows;
}

std::vector<fs::path> inbox_messages() {
    std::vector<fs::path> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(the_perch() / "inbox")) {
        if (entry.path().extension() == ".msg") found.push_back(entry.path());
    }
    return found;
}

[[noreturn]] void die_by_signal(int signal) { test_platform::end_abnormally(signal); }

struct Fault {
    std::string subcommand;  // the fault applies to this subcommand only; the others conform
    std::function<Outcome(const Invocation&)> run;
};

const std::map<std::string, Fault>& faults() {
    static const std::map<std::string, Fault> table{
        // hook-idle exits 0 but never marks the agent idle.
        {"idle_leaves_no_marker",
         {"hook-idle",
          [](const Invocation& call) {
              Outcome o = run_real_kez(call);
              fs::remove(the_perch() / ".idle-ready");
              return o;
          }}},
        // hook-idle marks the agent idle with a directory instead of a file (still a marker).
        {"idle_marker_is_directory",
         {"hook-idle",
          [](const Invocation& call) {
              Outcome o = run_real_kez(call);
              fs::remove(the_perch() / ".idle-ready");
              fs::create_directory(the_perch() / ".idle-ready");
              return o;
          }}},
        {"idle_exits_1",
         {"hook-idle",
          [](const Invocation& call) {
              Outcome o = run_real_kez(call);
              o.code = 1;
              return o;
          }}},
        // hook-check fails with exit code 1 and does nothing at all.
        {"check_exits_1_doing_nothing",
         {"hook-check",
          [](const Invocation&) {
              return Outcome{"", "kez: simulated failure\n", 1};
          }}},
        {"check_killed_by_signal",
         {"hook-check", [](const Invocation&) -> Outcome { die_by_signal(test_platform::kill_signal); }}},
        {"idle_killed_by_sigpipe",
         {"hook-idle", [](const Invocation&) -> Outcome { die_by_signal(test_platform::pipe_signal); }}},
        // hook-check that also marks the agent idle, as if it never learned that it is busy.
        {"check_leaves_idle_ready",
         {"hook-check",
          [](const Invocation& call) {
              Outcome o = run_real_kez(call);
              touch(the_perch() / ".idle-ready");
              return o;
          }}},
        {"check_leaves_has_messages",
         {"hook-check",
          [](const Invocation& call) {
              Outcome o = run_real_kez(call);
              touch(the_perch() / ".has-messages");
              return o;
          }}},
        // Prints and clears the marker, but the row stays pending: it will be delivered again.
        {"check_leaves_row_pending",
         {"hook-check",
          [](const Invocation& call) {
              Outcome o = run_real_kez(call);
              spool_sql("UPDATE messages SET delivered = 0");
              return o;
          }}},
        {"check_leaves_marker_and_row_pending",
         {"hook-check",
          [](const Invocation& call) {
              Outcome o = run_real_kez(call);
              spool_sql("UPDATE messages SET delivered = 0");
              touch(the_perch() / ".has-messages");
              return o;
          }}},
        {"check_without_wrapper",
         {"hook-check",
          [](const Invocation& call) {
              Outcome o = run_real_kez(call);
              o.out = replace_all(o.out, "kez_messages", "messages");
              return o;
          }}},
        {"check_without_hook_output_key",
         {"hook-check",
          [](const Invocation& call) {
              Outcome o = run_real_kez(call);
              o.out = replace_all(o.out, "hookSpecificOutput", "output");
              return o;
          }}},
        // Only white space around whatever kez prints: a line feed, blanks, U+3000, U+00A0.
        {"check_pads_with_white_space",
         {"hook-check",
          [](const Invocation& call) {
              Outcome o = run_real_kez(call);
              o.out = " \t\xE3\x80\x80" + o.out + "\xC2\xA0\n";
              return o;
          }}},
        {"check_prints_braces_when_nothing_waits",
         {"hook-check",
          [](const Invocation& call) {
              Outcome o = run_real_kez(call);
              if (o.out.empty()) o.out = "{}\n";
              return o;
          }}},
        // U+200B looks like nothing but is not white space.
        {"check_prints_zero_width_space_when_nothing_waits",
         {"hook-check",
          [](const Invocation& call) {
              Outcome o = run_real_kez(call);
              if (o.out.empty()) o.out = "\n\xE2\x80\x8B\n";
              return o;
          }}},
        // Exits while a background process it started still holds standard output for a second.
        {"check_leaves_child_holding_stdout",
         {"hook-check",
          [](const Invocation& call) {
              Outcome o = run_real_kez(call);
              std::cout << o.out << std::flush;
              o.out.clear();
              test_platform::leave_child_holding_stdout(1000);
              return o;
          }}},
        {"cache_holds_only_the_agent",
         {"hook-check",
          [](const Invocation& call) {
              Outcome o = run_real_kez(call);
              std::ofstream(data_root() / ".session-cache", std::ios::trunc)
                  << the_perch().filename().string();
              return o;
          }}},
        {"cache_as_plain_lines",
         {"hook-check",
          [](const Invocation& call) {
              Outcome o = run_real_kez(call);
              std::ofstream(data_root() / ".session-cache", std::ios::trunc)
                  << session_of(call) << " = " << the_perch().filename().string() << "\n";
              return o;
          }}},
        {"cache_with_invalid_utf8",
         {"hook-check",
          [](const Invocation& call) {
              Outcome o = run_real_kez(call);
              std::ofstream(data_root() / ".session-cache", std::ios::app) << "\xff";
              return o;
          }}},
        {"idle_prints_inbox_messages",
         {"hook-idle",
          [](const Invocation& call) {
              Outcome o = run_real_kez(call);
              for (const fs::path& message : inbox_messages()) {
                  std::ifstream in(message, std::ios::binary);
                  o.out.append(std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>());
              }
              return o;
          }}},
        {"idle_prints_a_line_feed",
         {"hook-idle",
          [](const Invocation& call) {
              Outcome o = run_real_kez(call);
              o.out += "\n";
              return o;
          }}},
        {"idle_repeats_delivered_messages",
         {"hook-idle",
          [](const Invocation& call) {
              Outcome o = run_real_kez(call);
              for (const std::string& body :
                   spool_sql("SELECT body FROM messages WHERE delivered = 1")) {
                  o.out += body + "\n";
              }
              return o;
          }}},
        {"idle_moves_inbox_messages_out",
         {"hook-idle",
          [](const Invocation& call) {
              Outcome o = run_real_kez(call);
              for (const fs::path& message : inbox_messages()) {
                  fs::rename(message, the_perch() / message.filename());
              }
              return o;
          }}},
        {"idle_renames_inbox_messages",
         {"hook-idle",
          [](const Invocation& call) {
              Outcome o = run_real_kez(call);
              for (const fs::path& message : inbox_messages()) {
                  fs::rename(message, message.string() + ".done");
              }
              return o;
          }}},
        // Entries whose names have no "msg" extension: a marker, a directory, a name whose only dot
        // leads it, and an upper-case extension.
        {"idle_adds_other_inbox_entries",
         {"hook-idle",
          [](const Invocation& call) {
              Outcome o = run_real_kez(call);
              const fs::path inbox = the_perch() / "inbox";
              touch(inbox / ".seen");
              touch(inbox / ".msg");
              touch(inbox / "copy.MSG");
              touch(inbox / "notes.msg.bak");
              fs::create_directory(inbox / "processed");
              return o;
          }}},
        {"idle_adds_msg_directory",
         {"hook-idle",
          [](const Invocation& call) {
              Outcome o = run_real_kez(call);
              fs::create_directory(the_perch() / "inbox" / "archive.msg");
              return o;
          }}},
        {"idle_removes_inbox",
         {"hook-idle",
          [](const Invocation& call) {
              Outcome o = run_real_kez(call);
              fs::remove_all(the_perch() / "inbox");
              return o;
          }}},
        {"deliver_refuses",
         {"deliver",
          [](const Invocation&) {
              return Outcome{"", "kez: deliver: mailbox full\n", 2};
          }}},
        {"deliver_killed_by_signal",
         {"deliver", [](const Invocation&) -> Outcome { die_by_signal(test_platform::kill_signal); }}},
        {"deliver_leaves_no_marker",
         {"deliver",
          [](const Invocation& call) {
              Outcome o = run_real_kez(call);
              fs::remove(the_perch() / ".has-messages");
              return o;
          }}},
        // An .idle-ready that deliver creates is hook-check's to remove.
        {"deliver_marks_idle",
         {"deliver",
          [](const Invocation& call) {
              Outcome o = run_real_kez(call);
              touch(the_perch() / ".idle-ready");
              return o;
          }}},
        // Both hooks add bytes that are not UTF-8 to both outputs.
        {"check_writes_invalid_utf8",
         {"hook-check",
          [](const Invocation& call) {
              Outcome o = run_real_kez(call);
              o.out += "\xff\xfe";
              o.err += "\xc0\xaf";
              return o;
          }}},
        {"idle_writes_invalid_utf8",
         {"hook-idle",
          [](const Invocation& call) {
              Outcome o = run_real_kez(call);
              o.out += "\xff";
              o.err += "\xed\xa0\x80";
              return o;
          }}},
    };
    return table;
}

}  // namespace

int main(int argc, char** argv) {
    if (test_platform::hold_output_if_asked(argc, argv)) return 0;
    test_platform::use_binary_standard_streams();
    Invocation call;
    call.args.assign(argv + 1, argv + argc);
    call.subcommand = call.args.empty() ? "" : call.args.front();
    call.input.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());

    // FAKE_KEZ_DELAY_MS makes every invocation that long, to measure how the suite overlaps them.
    if (const char* delay = std::getenv("FAKE_KEZ_DELAY_MS")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
    }

    const char* selected = std::getenv("FAKE_KEZ_FAULT");
    const std::string fault_name = selected != nullptr ? selected : "";
    Outcome outcome;
    try {
        const auto fault = faults().find(fault_name);
        if (!fault_name.empty() && fault == faults().end()) {
            std::cerr << "fake_kez: unknown fault '" << fault_name << "'\n";
            return 99;
        }
        if (fault != faults().end() && fault->second.subcommand == call.subcommand) {
            outcome = fault->second.run(call);
        } else {
            outcome = run_real_kez(call);
        }
    } catch (const std::exception& e) {
        std::cerr << "fake_kez: " << e.what() << '\n';
        return 98;
    }
    std::cout << outcome.out;
    std::cerr << outcome.err;
    return outcome.code;
}
