// zt9-emu: the command-line emulator and debugger.
#include "front.hpp"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    int status = zt9::emu::main(args, std::cout, std::cerr);
    // Flushed before the test below, so that a late write error still turns status 0 into 1.
    std::cout.flush();
    return std::cout.fail() && status == 0 ? 1 : status;
}
