/*
 * Passes the suite's name, cases and kez to the shared runner, whose result becomes the exit
 * status.
 */
#include "hook_chain/catalogue.hpp"
#include "hook_chain/kez_transcript.hpp"
#include "support/suite_main.hpp"

int main(int argc, char** argv) {
    return support::run_suite_main(hook_chain::suite_name, hook_chain::catalogue(), argc, argv,
                                   hook_chain::kez_under_test());
}
