// The program entry of zt9-live: the command line, then the headless run or the live run.
#pragma once

#include <string>
#include <vector>

namespace zt9::live {

// Runs zt9-live with the arguments after the program name; the exit status.
int run_program(const std::vector<std::string>& args);

}  // namespace zt9::live
