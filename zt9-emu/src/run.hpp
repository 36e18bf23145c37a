// The run of a firmware package or a bare image: loading, the run loop over both cores, the
// output files and the end-of-run report.
#pragma once

#include "options.hpp"

#include "zt9/core/cpu.hpp"
#include "zt9/soc/soc.hpp"

#include <optional>
#include <ostream>
#include <string>

namespace zt9::emu {

// Runs the checked options; answers the exit status (0 at the step or time limit, 1 for a
// halt, a load error, a bad --keys item or a failed output file).
int run(const Args& args, std::ostream& out, std::ostream& err);

// The name of the instruction-set row that the six bytes at `pc` decode to, read without side
// effects from the flash view (0x02000000 on) or main RAM (0x01C00000 to 0x02000000); none
// elsewhere, when the bytes run past that memory, or when no row matches.
std::optional<std::string> soc_instruction_name(const soc::Soc& soc, uint32_t pc);

// The four lines (five with the staleness warning) that explain a halt: the error, the build,
// and the halting core's pc, sp, rets and r0..r15; no final line end.
std::string halt_reason(const core::CoreError& error, const core::Cpu& cpu);

}  // namespace zt9::emu
