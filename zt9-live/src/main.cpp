// zt9-live: the live runner.
#include "cli.hpp"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    int status = zt9::live::run_program(args);
    // A failed flush means output was lost, so a run that otherwise succeeded exits with 1.
    if (std::fflush(stdout) != 0 && status == 0) status = 1;
    return status;
}
