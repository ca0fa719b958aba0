// A child that closes its standard input before anything else and then ends normally, as a kez
// that takes its session from the environment may.
#include <unistd.h>

int main() {
    ::close(0);
    constexpr char line[] = "closed its input\n";
    return ::write(1, line, sizeof line - 1) == sizeof line - 1 ? 0 : 1;
}
