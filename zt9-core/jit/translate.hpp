// Block translation: one run of a block's pre-decoded operations into one self-contained piece
// of x86-64 code: prologue, the block's checks (budget, RAM guard), the operations (natively, or
// through the run-time helper that runs the interpreter's own code for the kind), their exits
// and the shared epilogue.
#pragma once

#include "jit/ctx.hpp"
#include "jit/jit.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace zt9::core::jit {

struct Compiled {
    std::vector<uint8_t> code;
    uint32_t body = 0;  // offset of the body, past the prologue
};

// The ops of a block that compiled code may run: those before the first that needs the careful
// tier (a pair held, an if-block with an else part).
bool needs_careful(const BOp& o);
size_t prefix_len(std::span<const BOp> ops);
// Whether compiled code of this op carries careful state of its own: a pair, an ordered pair, or
// an if-block's redirect. Code without such ops is pure: a careful stretch may run it too.
bool keeps_careful_state(const BOp& o);

// Translates `ops` starting at guest `pc`. A block outside the flash window gets a guard of its
// RAM bytes (appended to `guards`); none when it lies outside RAM too.
// `first`: the index of ops[0] in the core's block store (pairs are run from there), `pairs` the
// core's pair records.
// `mode`: 2 for no loop-skip code; else the translation watches a probing stretch's probe pc
// itself, and 1 says that `ops` are the whole block (it may then resume inside it).
// `tail`: the then-part of the if-block with an else part that ends `ops` (the ops that follow
// it, a straight run to the else part; possibly none), compiled behind it.
std::optional<Compiled> compile(std::span<const BOp> ops, uint32_t first, std::span<const PairRecord> pairs,
                                uint32_t pc, const MemView& view,
                                std::vector<std::unique_ptr<RamGuard>>& guards, Kept& kept, const Helpers& h,
                                const ITab* itab, uint8_t mode = 2,
                                std::optional<std::span<const BOp>> tail = std::nullopt);
// Whether a translation in loop-skip `mode` of `ops` gets the resumable form (a second
// emission with a probe point before every op).
bool resumable(std::span<const BOp> ops, uint8_t mode);

// How an op is translated: natively or through the helper, whether it may set the context's
// stop, which flag bits it surely writes and which it may write (a shift keeps C for a count 0).
struct OpInfo {
    bool native = false;
    bool may_stop = false;
    uint8_t flags = 0;
    uint8_t may_flags = 0;
    bool reads_flags = false;  // its result depends on the flags before it (the carry)
    bool quiet = false;        // run by the quiet helper: no device, no clock, no stop
};
OpInfo op_info(const Fast& op);

}  // namespace zt9::core::jit
