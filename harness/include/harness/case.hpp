// A named test case as the harness sees it: a body to run plus the attributes that decide how its
// outcome counts. The harness knows nothing about what a body does.
#pragma once

#include <functional>
#include <source_location>
#include <string>
#include <vector>

#include "harness/case_result.hpp"

namespace harness {

enum class CaseKind { unit, integration };

struct CaseAttributes {
    bool ignored = false;      // selected and reported, but never run
    bool should_fail = false;  // passes only when its body fails
    CaseKind kind = CaseKind::integration;
};

struct Case {
    // `where` defaults to the place the case is written into its catalogue, which `--list --format
    // json` shows so an editor or CI can jump to it.
    Case(std::string name, CaseAttributes attributes, std::function<void()> body,
         std::source_location where = std::source_location::current())
        : name(std::move(name)),
          attributes(attributes),
          body(std::move(body)),
          where{where.file_name(), where.line()} {}

    std::string name;
    CaseAttributes attributes;
    std::function<void()> body;
    SourcePlace where;
};

using Catalogue = std::vector<Case>;

}  // namespace harness
