/*
 * Hands the suite's name, cases and command line to the shared entry point, whose result becomes
 * the exit status.
 */
#include "hook_chain/catalogue.hpp"
#include "support/suite_entry.hpp"

int main(int argc, char** argv) {
    return support::suite_main(hook_chain::suite_name, hook_chain::catalogue(), argc, argv);
}
