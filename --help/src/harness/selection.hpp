// Which catalogue cases a run takes, from the filters on the command line.
#pragma once

#include <cstddef>
#include <vector>

#include "harness/case.hpp"
#include "options.hpp"

namespace harness {

// Indices into the catalogue of the selected cases, in catalogue order.
std::vector<std::size_t> select_cases(const Catalogue& catalogue, const Options& options);

}  // namespace harness
