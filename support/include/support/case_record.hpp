// What a case did to kez and what kez left behind, kept for the report of a case that fails.
//
// Recording is per thread (each case runs on a thread of its own) and only between the start and
// the end of a CaseRecording; outside one, recording costs nothing and keeps nothing. The runner
// records every kez run; a SandboxHome removed while an exception unwinds the case (a failing
// case) records the files under it first. A passing case never pays for the disk listing.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/sandbox_directory.hpp"

namespace support {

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
    std::string stdout_bytes;
    std::string stderr_bytes;
};

// Which sandboxes a case keeps for the user to open instead of removing them.
enum class SandboxKeeping { none, failed, all };

// Starts recording on the calling thread; the destructor stops it and forgets the record.
class CaseRecording {
  public:
    explicit CaseRecording(SandboxKeeping keeping = SandboxKeeping::none);
    ~CaseRecording();
    CaseRecording(const CaseRecording&) = delete;
    CaseRecording& operator=(const CaseRecording&) = delete;

    // Every kez run and disk listing so far, as text for a person; empty when there is none.
    std::string report() const;
    // The sandboxes kept so far, in the order they were released.
    std::vector<std::string> kept_sandboxes() const;
};

// While one is alive, nothing is recorded on the calling thread; when it ends, recording goes on
// where it stood. For a case that runs kez many times and reports only a chosen run of it again.
class CaseRecordingPaused {
  public:
    CaseRecordingPaused();
    ~CaseRecordingPaused();
    CaseRecordingPaused(const CaseRecordingPaused&) = delete;
    CaseRecordingPaused& operator=(const CaseRecordingPaused&) = delete;
};

bool case_recording_active();
// Forgets what the calling thread recorded so far, and records on from nothing.
void forget_case_record();
void record_kez_run(KezRunRecord run);
// Whether a sandbox released now stays on disk; `case_failing` when its case is failing. Outside a
// recording nothing is kept.
bool keep_sandbox_on_release(bool case_failing);
// Lists the tree under `home` and the spool rows found in it, when recording; never throws. `kept`
// says the sandbox stays on disk, and the listing then says so instead of "removed now".
void record_sandbox_before_removal(const SandboxDirectory& home, bool kept = false) noexcept;
void record_kept_sandbox(const std::filesystem::path& home);

// The parts of the report, exposed for tests.
std::string describe_kez_run(const KezRunRecord& run, std::size_t number, std::size_t count);
std::string describe_sandbox(const SandboxDirectory& home, bool kept = false);

// The listing shows at most this many entries and counts the rest; a spool at most this many rows.
inline constexpr std::size_t listed_entries = 500;
inline constexpr std::size_t listed_spool_rows = 100;

// Each output is shown up to this many bytes; the report says how many were left out beyond it.
inline constexpr std::size_t shown_output_bytes = 64 * 1024;

}  // namespace support
