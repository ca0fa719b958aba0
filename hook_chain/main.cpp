#include "harness/run.hpp"
#include "hook_chain/catalogue.hpp"
#include "hook_chain/kez_transcript.hpp"

int main(int argc, char** argv) {
    return harness::run_harness_main(hook_chain::suite_name, hook_chain::catalogue(), argc, argv,
                                     hook_chain::kez_under_test());
}
