#include "harness/run.hpp"
#include "kez_contract/catalogue.hpp"

int main(int argc, char** argv) {
    return harness::run_harness_main(kez_contract::suite_name, kez_contract::catalogue(), argc,
                                     argv);
}
