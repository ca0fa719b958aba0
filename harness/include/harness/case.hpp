// A named test case as the harness sees it: a body to run, handed the case's context (see
// case_context.hpp). The harness knows nothing about what a body does.
#pragma once

#include <functional>
#include <source_location>
#include <string>
#include <vector>

#include "harness/case_context.hpp"
#include "harness/case_result.hpp"

namespace harness {

struct Case {
    // `where` defaults to the place the case is written into its catalogue, which `--list --format
    // json` shows so an editor or CI can jump to it.
    Case(std::string name, std::function<void(CaseContext&)> body,
         std::source_location where = std::source_location::current())
        : name(std::move(name)), body(std::move(body)), where{where.file_name(), where.line()} {}
    // A body that needs nothing of its context.
    Case(std::string name, std::function<void()> body,
         std::source_location where = std::source_location::current())
        : Case(
              std::move(name), [body = std::move(body)](CaseContext&) { body(); }, where) {}

    std::string name;
    std::function<void(CaseContext&)> body;
    SourcePlace where;
};

using Catalogue = std::vector<Case>;

}  // namespace harness

// A catalogue entry named after the function that is its body, so a case's name is written once.
#define HARNESS_CASE(function) ::harness::Case(#function, function)
