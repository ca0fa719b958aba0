/*
 * Runs this suite's catalogue through the shared suite runner, whose result becomes the exit
 * status.
 */
#include "catalogue.hpp"
#include "hook_chain/kez_transcript.hpp"
#include "support/suite_main.hpp"

int main(int argc, char** argv) {
    return support::run_suite_main(kez_contract::suite_name, kez_contract::catalogue(), argc, argv,
                                   hook_chain::kez_under_test());
}
