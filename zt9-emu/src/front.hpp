// The entry point of zt9-emu: the information and tool switches, then the run options.
#pragma once

#include <ostream>
#include <span>
#include <string>

namespace zt9::emu {

// `args` are the program's arguments after its name. Answers the exit status: 0 for help,
// version, tool reports and runs that reach their limit; 1 for halts, load errors, bad --keys
// items, unreadable tool inputs and failed output files; 2 for usage errors.
int main(std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace zt9::emu
