#include "harness/run.hpp"
#include "hook_chain/kez_transcript.hpp"
#include "catalogue.hpp"
#include "process/interrupts.hpp"
#include "process/process.hpp"

int main(int argc, char** argv) {
    // An interrupt stops the kez children, so every case unwinds and removes its sandbox, and the
    // report is still written.
    static harness::StopSource stop;
    process::watch_interrupts([](int signal) {
        stop.request(signal, process::signal_name(signal));
        process::stop_all_children();
    });
    return harness::run_harness_main(kez_contract::suite_name, kez_contract::catalogue(), argc,
                                     argv, &stop, hook_chain::kez_under_test());
}
