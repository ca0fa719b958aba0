/*
 * Collects what one test case did with kez and turns it into readable text. Runs and sandbox
 * listings are added while recording is on, report() joins them with the runs first, and forget()
 * empties both lists. Output arrives as an OutputExcerpt, which holds a shown beginning together
 * with the true size, so the text can say how much is missing.
 */
#include "support/case_record.hpp"

#include <optional>
#include <utility>

#include "harness/report_text.hpp"
#include "process/process.hpp"
#include "text/lines.hpp"

namespace support {
namespace {

using text::plural;

// The cast drops the fraction: 1,999,999 ns reads as "1 ms".
std::string milliseconds_text(std::chrono::nanoseconds d) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + " ms";
}

// "  <label>: (empty)", or the label with the byte count and the bytes on indented lines below.
std::string describe_bytes(const char* label, const OutputExcerpt& bytes) {
    if (bytes.size == 0) return std::string("  ") + label + ": (empty)\n";
    std::string text = std::string("  ") + label + " (" + plural(bytes.size, "byte", "bytes");
    // The note on a missing line feed is an else branch because the last byte is unknown once some
    // bytes were counted but not kept.
    if (bytes.not_kept > 0) {
        text += ", of which the suite read " +
                plural(bytes.size - bytes.not_kept, "byte", "bytes") + " and counted the rest";
    } else if (!bytes.ends_in_line_feed) {
        text += ", no line feed at the end";
    }
    text += "):\n";
    text += text::indented(harness::terminal_text(bytes.shown), "    ");
    // Counts from the full size, so this covers both bytes that were kept but not shown and bytes
    // that were never kept.
    if (bytes.shown.size() < bytes.size) {
        text +=
            "    ... " + plural(bytes.size - bytes.shown.size(), "byte", "bytes") + " left out\n";
    }
    return text;
}

// An error text wins over code and signal. Otherwise a code of -1 marks a death by signal, and
// only then is the signal number used.
std::string describe_end(const KezRunRecord& run) {
    if (run.error) return *run.error;
    if (run.code == -1) {
        return "killed by signal " + std::to_string(run.signal) + " (" +
               process::signal_name(run.signal) + ") after " + milliseconds_text(run.duration);
    }
    return "exit code " + std::to_string(run.code) + " after " + milliseconds_text(run.duration);
}

}  // namespace

// With 5 bytes kept and 10 left out, size is 15 and not_kept is 10. The final line feed is looked
// for in all the kept bytes, not just the shown ones.
OutputExcerpt OutputExcerpt::of(std::string_view kept, std::uint64_t left_out) {
    return {std::string(kept.substr(0, shown_output_bytes)), kept.size() + left_out, left_out,
            left_out == 0 && kept.ends_with('\n')};
}

std::string CaseRecord::report() const {
    std::string text;
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        // Run texts end in a line feed already, so one more gives a blank line between blocks.
        if (!text.empty()) text += '\n';
        text += describe_kez_run(runs_[i], i + 1, runs_.size());
    }
    for (const std::string& sandbox : sandboxes_) {
        if (!text.empty()) text += '\n';
        text += sandbox;
    }
    return text;
}

void CaseRecord::forget() {
    runs_.clear();
    sandboxes_.clear();
}

// The case's result matters only under KeepSandbox::failed; under KeepSandbox::all a passing case
// keeps its sandbox too.
bool CaseRecord::keep_sandbox_on_release(bool case_failing) const {
    if (!recording()) return false;
    const harness::KeepSandbox keep = context_.keep_sandbox();
    return keep == harness::KeepSandbox::all ||
           (keep == harness::KeepSandbox::failed && case_failing);
}

void CaseRecord::record_kept_sandbox(const std::filesystem::path& home) {
    context_.report_kept_sandbox(home.string());
}

void CaseRecord::record_kez_run(KezRunRecord run) {
    if (recording()) runs_.push_back(std::move(run));
}

// Being noexcept, it has to swallow exceptions here, since one that escaped would end the whole
// program.
void CaseRecord::record_sandbox_before_removal(const SandboxDirectory& home, bool kept) noexcept {
    if (!recording()) return;
    try {
        sandboxes_.push_back(describe_sandbox(home, kept));
    } catch (...) {
        // Out of memory while listing: the report goes without it.
    }
}

std::string describe_kez_run(const KezRunRecord& run, std::size_t number, std::size_t count) {
    std::string text =
        "kez run " + std::to_string(number) + " of " + std::to_string(count) + ": " + run.program;
    for (const std::string& arg : run.args) text += " " + arg;
    text += "\n  environment set by the suite:";
    if (run.env.empty()) text += " (none)";
    for (const auto& [name, value] : run.env) text += "\n    " + name + "=" + value;
    text += '\n';
    text += describe_bytes("stdin", OutputExcerpt::of(run.input));
    // An input of 10 bytes with 4 taken gives "after taking 4 bytes of it". After an error the
    // count is not reported.
    if (!run.error && run.input_taken < run.input.size()) {
        text += "    (kez closed its standard input after taking " +
                plural(run.input_taken, "byte", "bytes") + " of it)\n";
    }
    text += "  ended: " + describe_end(run) + "\n";
    // A run with an error and no output skips both sections; a run without an error shows them
    // even when they are "(empty)".
    if (!run.error || run.stdout_excerpt.size > 0 || run.stderr_excerpt.size > 0) {
        text += describe_bytes("stdout", run.stdout_excerpt);
        text += describe_bytes("stderr", run.stderr_excerpt);
    }
    return text;
}

}  // namespace support
