/*
 * Wraps a test body so that its kez runs and sandboxes are recorded while it executes. A failure
 * attaches the record to the case before the exception travels on, and kept sandboxes are reported
 * on both paths.
 */
#include "hook_chain/kez_transcript.hpp"

#include <string>

#include "harness/captured_output.hpp"
#include "harness/kept_sandbox.hpp"
#include "support/case_record.hpp"
#include "support/cli_path.hpp"

namespace hook_chain {

namespace {

support::SandboxKeeping keeping(harness::KeepSandbox choice) {
    switch (choice) {
        case harness::KeepSandbox::failed:
            return support::SandboxKeeping::failed;
        case harness::KeepSandbox::all:
            return support::SandboxKeeping::all;
        // Leaves the switch for the final return, so nothing is kept unless a case above asks for
        // it.
        case harness::KeepSandbox::none:
            break;
    }
    return support::SandboxKeeping::none;
}

void report_kept(const support::CaseRecording& recording) {
    for (std::string& path : recording.kept_sandboxes()) {
        harness::report_kept_sandbox(std::move(path));
    }
}

}  // namespace

std::function<void()> with_kez_transcript(std::function<void()> body) {
    return [body = std::move(body)] {
        // Created inside the lambda, before the body, so each call records only its own runs.
        const support::CaseRecording recording(keeping(harness::keep_sandbox_choice()));
        try {
            body();
        } catch (...) {
            harness::attach_output(recording.report());
            report_kept(recording);
            throw;
        }
        report_kept(recording);
    };
}

harness::UnderTest kez_under_test() { return {"kez", std::string(support::configured_cli_path())}; }

}  // namespace hook_chain
