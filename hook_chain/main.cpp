#include "harness/run.hpp"
#include "hook_chain/catalogue.hpp"

int main(int argc, char** argv) {
    return harness::run_harness_main(hook_chain::suite_name, hook_chain::catalogue(), argc, argv);
}
