/*
 * Offers the whole exploration as a single integration case.
 */
#include "catalogue.hpp"

#include "explorer.hpp"

namespace kez_explore {

// The case keeps a reference to `settings`, which must live until it has run.
harness::Catalogue catalogue(const Settings& settings) {
    const harness::CaseAttributes integration{false, false, harness::CaseKind::integration};
    return {
        {"random_histories_keep_the_contract", integration, [&settings] { explore(settings); }},
    };
}

}  // namespace kez_explore
