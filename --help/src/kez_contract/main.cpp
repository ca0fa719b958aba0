/*
 * Passes the suite's name and cases to the shared entry point.
 */
#include "catalogue.hpp"
#include "support/suite_entry.hpp"

int main(int argc, char** argv) {
    return support::suite_main(kez_contract::suite_name, kez_contract::catalogue(), argc, argv);
}
