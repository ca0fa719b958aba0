/*
 * Runs the explorer's catalogue through the shared suite entry, with catalogue and options built
 * on the same settings.
 */
#include "catalogue.hpp"
#include "support/suite_entry.hpp"

int main(int argc, char** argv) {
    static kez_explore::Settings settings;
    return support::suite_main(kez_explore::suite_name, kez_explore::catalogue(settings), argc,
                               argv, kez_explore::options_for(settings));
}
