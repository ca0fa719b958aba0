#include "support/suite_entry.hpp"

#include <utility>

#include "harness/captured_output.hpp"
#include "harness/run.hpp"
#include "harness/stop.hpp"
#include "process/interrupts.hpp"
#include "process/process.hpp"
#include "support/case_record.hpp"
#include "support/cli_path.hpp"

namespace support {
namespace {

std::string& mutable_program_name() {
    static std::string name = "hook_chain";
    return name;
}

}  // namespace

const std::string& program_name() { return mutable_program_name(); }

harness::Catalogue with_kez_transcripts(harness::Catalogue catalogue) {
    for (harness::Case& c : catalogue) {
        c.body = [body = std::move(c.body)] {
            const CaseRecording recording;
            try {
                body();
            } catch (...) {
                harness::attach_output(recording.report());
                throw;
            }
        };
    }
    return catalogue;
}

harness::UnderTest kez_under_test() { return {"kez", std::string(configured_cli_path())}; }

int suite_main(const std::string& name, harness::Catalogue catalogue, int argc, char** argv,
               const harness::ProgramOptions& program_options) {
    mutable_program_name() = name;
    static harness::StopSource stop;
    process::watch_interrupts([](int signal) {
        stop.request(signal, process::signal_name(signal));
        process::stop_all_children();
    });
    return harness::run_harness_main(name, with_kez_transcripts(std::move(catalogue)), argc, argv,
                                     &stop, kez_under_test(), program_options);
}

}  // namespace support
