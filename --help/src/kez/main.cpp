// kez: messages between coding agents, delivered through the assistant's hooks.
#include <iostream>
#include <string>
#include <vector>

#include "bundled_kez/run.hpp"
#include "platform.hpp"

int main(int argc, char** argv) {
    kez::use_binary_standard_streams();
    std::ios::sync_with_stdio(false);
    return kez::run({argv + 1, argv + argc}, {std::cin, std::cout, std::cerr});
}
