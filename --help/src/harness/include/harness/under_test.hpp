#pragma once

#include <string>

namespace harness {

// What a suite tests, as its caller names it ("kez", "/opt/kez/bin/kez"); the harness only shows
// it: in the run's first line, in --help and as a JUnit property. An empty name shows nothing.
struct UnderTest {
    std::string name;
    std::string value;
};

}  // namespace harness
