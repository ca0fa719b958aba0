// A child that closes its standard input before anything else and then ends normally, as a kez
// that takes its session from the environment may.
#include <unistd.h>

#include "test_platform.hpp"

int main() {
    test_platform::use_binary_standard_streams();
    ::close(0);
    constexpr char line[] = "closed its input\n";
    return ::write(1, line, sizeof line - 1) == sizeof line - 1 ? 0 : 1;
}
