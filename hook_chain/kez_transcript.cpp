#include "hook_chain/kez_transcript.hpp"

#include <string>

#include "harness/captured_output.hpp"
#include "support/case_record.hpp"
#include "support/cli_path.hpp"

namespace hook_chain {

std::function<void()> with_kez_transcript(std::function<void()> body) {
    return [body = std::move(body)] {
        const support::CaseRecording recording;
        try {
            body();
        } catch (...) {
            harness::attach_output(recording.report());
            throw;
        }
    };
}

harness::UnderTest kez_under_test() { return {"kez", std::string(support::configured_cli_path())}; }

}  // namespace hook_chain
