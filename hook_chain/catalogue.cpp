#include "hook_chain/catalogue.hpp"

#include "hook_chain/cases.hpp"

namespace hook_chain {

harness::Catalogue catalogue() {
    const harness::CaseAttributes integration{false, false, harness::CaseKind::integration};
    return {
        {"hook_check_clears_idle_ready", integration, hook_check_clears_idle_ready},
        {"hook_idle_sets_idle_ready", integration, hook_idle_sets_idle_ready},
    };
}

}  // namespace hook_chain
