/*
 * Builds the one-case list; the case captures the settings by reference, so they must outlive it.
 */
#include "catalogue.hpp"

#include "explorer.hpp"

namespace kez_explore {

harness::Catalogue catalogue(const Settings& settings) {
    return {
        {"random_histories_keep_the_contract",
         [&settings](harness::CaseContext& context) { explore(settings, context); }},
    };
}

}  // namespace kez_explore
