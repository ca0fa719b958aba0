// A named test case as the harness sees it: a body to run plus the attributes that decide how its
// outcome counts. The harness knows nothing about what a body does.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace harness {

enum class CaseKind { unit, integration };

struct CaseAttributes {
    bool ignored = false;      // selected and reported, but never run
    bool should_fail = false;  // passes only when its body fails
    CaseKind kind = CaseKind::integration;
};

struct Case {
    std::string name;
    CaseAttributes attributes;
    std::function<void()> body;
};

using Catalogue = std::vector<Case>;

}  // namespace harness
