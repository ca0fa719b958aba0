// What a case did to kez and what kez left behind, kept for the report of a case that fails.
//
// Each case has one CaseRecord, kept in its context (CaseRecord::of); the sandbox helpers and the
// kez runner write into the record of the context they were given, and the suite entry attaches
// its text to the case's report when the body fails (see with_case_records). Every kez run is
// recorded; a SandboxHome removed while an exception unwinds the case (a failing case) records the
// files under it first. A passing case never pays for the disk listing. A home made without a
// context records nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "harness/case_context.hpp"
#include "support/sandbox_directory.hpp"

namespace support {

// Each output is shown up to this many bytes; the report says how many were left out beyond it.
inline constexpr std::size_t shown_output_bytes = 64 * 1024;

// What the report shows of one output of kez: its first bytes and how many there were, so the
// record holds no second copy of what kez wrote.
struct OutputExcerpt {
    std::string shown;               // at most shown_output_bytes
    std::uint64_t size = 0;          // every byte kez wrote, kept or not
    std::uint64_t not_kept = 0;      // of those, read past the limit on reading and dropped
    bool ends_in_line_feed = false;  // the last byte kept, when nothing was dropped after it

    // `kept` the bytes read, `left_out` how many came after them and were dropped.
    static OutputExcerpt of(std::string_view kept, std::uint64_t left_out = 0);
};

struct KezRunRecord {
    std::string program;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;  // the variables the suite set
    std::string input;
    std::size_t input_taken = 0;  // bytes of the input kez read before it closed its end
    // Set when the run did not get as far as an exit status: the start, a write, a read or the
    // wait failed; the text says which and why ("could not start: /opt/kez: Exec format error").
    std::optional<std::string> error;
    int code = 0;    // the exit status, or -1 when a signal ended the child
    int signal = 0;  // that signal's number, or 0
    std::chrono::nanoseconds duration{0};
    OutputExcerpt stdout_excerpt;
    OutputExcerpt stderr_excerpt;
};

class CaseRecord {
  public:
    // The record of the case `context` belongs to.
    static CaseRecord& of(harness::CaseContext& context) { return context.part<CaseRecord>(); }

    // Made by CaseContext::part, once for each case.
    explicit CaseRecord(harness::CaseContext& context) : context_(context) {}
    CaseRecord(const CaseRecord&) = delete;
    CaseRecord& operator=(const CaseRecord&) = delete;

    harness::CaseContext& context() const { return context_; }

    // Whether what happens now is recorded: false while a Paused lives.
    bool recording() const { return paused_ == 0; }
    // Every kez run and disk listing so far, as text for a person; empty when there is none.
    std::string report() const;
    // Forgets the kez runs and listings recorded so far, and records on from nothing. The kept
    // sandboxes are already named in the case's report and stay there.
    void forget();

    void record_kez_run(KezRunRecord run);
    // The kez runs recorded so far, in the order they started (a benchmark replays their outputs).
    const std::vector<KezRunRecord>& kez_runs() const { return runs_; }
    // Whether a sandbox released now stays on disk, as the case's --keep-sandbox choice says;
    // `case_failing` when its case is failing. While paused nothing is kept.
    bool keep_sandbox_on_release(bool case_failing) const;
    // Lists the tree under `home` and the spool rows found in it, when recording; never throws.
    // `kept` says the sandbox stays on disk, and the listing then says so instead of "removed now".
    void record_sandbox_before_removal(const SandboxDirectory& home, bool kept = false) noexcept;
    // Names `home` in the case's report as kept.
    void record_kept_sandbox(const std::filesystem::path& home);

    // While one is alive, nothing is recorded and no sandbox kept; when it ends, recording goes on
    // where it stood. For a case that runs kez many times and reports only a chosen run of it
    // again.
    class Paused {
      public:
        explicit Paused(CaseRecord& record) : record_(record) { ++record_.paused_; }
        ~Paused() { --record_.paused_; }
        Paused(const Paused&) = delete;
        Paused& operator=(const Paused&) = delete;

      private:
        CaseRecord& record_;
    };

  private:
    harness::CaseContext& context_;
    int paused_ = 0;
    std::vector<KezRunRecord> runs_;
    std::vector<std::string> sandboxes_;  // listings, in the order the sandboxes were removed
};

// The parts of the report, exposed for tests.
std::string describe_kez_run(const KezRunRecord& run, std::size_t number, std::size_t count);
std::string describe_sandbox(const SandboxDirectory& home, bool kept = false);

// The listing shows at most this many entries and counts the rest; a spool at most this many rows.
inline constexpr std::size_t listed_entries = 500;
inline constexpr std::size_t listed_spool_rows = 100;

}  // namespace support
