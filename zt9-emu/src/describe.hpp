// The instruction describer: one instruction's meaning as a short line that other tools can
// compare with theirs: a kind letter, then the operands in a fixed order with explicit widths
// and signedness.
//
//   A  ALU:            A rD rS OP SRC     (SRC "rN", a number or "1<<rN"; mov: A rD rS mov)
//   I  immediate:      I rD VALUE
//   L  load:           L rD BASE OFF wW s|u
//   S  store:          S rS BASE OFF wW
//   X  indexed load:   X rD rB rI SHIFT wW s|u        Y  indexed store: Y rS rB rI SHIFT wW
//   M  memory update:  M wW rB OFF OP VALUE
//   E  extension:      E rD rS b0|l|h s|u
//   Q  moving address: Q ld rD ADDR INC wW s|u, Q st rS ADDR INC wW  (ADDR "rB++" or "++rB")
//   T  transfer:       T TARGET (hexadecimal)
//   U  push:           U rets [REGS]                   O  pop: O pc [REGS]
//   C  if-block:       Cb|Ci|Cf rA OPERAND COND THEN ELSE
//   P  register pair:  P rH_rL ld|st BASE OFF
//
// Registers are rN (the stack pointer as a base "sp"), numbers decimal, register lists highest
// first with runs of three or more as ranges ("r7-r4,r1").
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zt9::emu {

// The description of the instruction in `window` (its bytes, first byte lowest) at `addr`;
// none when it does not decode or has no description form.
std::optional<std::string> describe(uint64_t window, uint32_t addr);

}  // namespace zt9::emu
