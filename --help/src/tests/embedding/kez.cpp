// The parent project's kez: the bundled kez, except that hook-idle exits with code 3, a difference
// the suite must report if it runs this kez.
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "hook-idle") == 0) {
        const std::string input((std::istreambuf_iterator<char>(std::cin)),
                                std::istreambuf_iterator<char>());
        return 3;
    }
    argv[0] = const_cast<char*>(BUNDLED_KEZ);
    ::execv(BUNDLED_KEZ, argv);
    std::perror(BUNDLED_KEZ);
    return 127;
}
