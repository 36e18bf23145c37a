// The run of a firmware package or a bare image: loading, the run loop over both cores, the
// output files and the end-of-run report.
#pragma once

#include "options.hpp"

#include <ostream>

namespace zt9::emu {

// Runs the checked options; answers the exit status (0 at the step or time limit, 1 for a
// halt, a load error, a bad --keys item or a failed output file).
int run(const Args& args, std::ostream& out, std::ostream& err);

}  // namespace zt9::emu
