// Execution of instruction forms by their own semantics, for the forms that no pre-decoded
// operation kind covers (DSP lanes, saturating and rounding modes, 64-bit pairs, multiply-
// accumulate, float conversions and the like). Each form is implemented once, here; the slow
// path, the careful tier and the compiled code's helpers call it.
#pragma once

#include "zt9/core/cpu.hpp"
#include "zt9/isa.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace zt9::core {

// Loads and stores of the memory forms. Width 1, 2 or 4 bytes; loads are zero-extended.
struct FormMem {
    void* ctx;
    uint32_t (*read)(void* ctx, uint32_t addr, unsigned width);
    void (*write)(void* ctx, uint32_t addr, unsigned width, uint32_t value);
};

template <Bus B>
FormMem form_mem(B& bus) {
    return FormMem{
        &bus,
        [](void* c, uint32_t a, unsigned w) -> uint32_t {
            B& b = *static_cast<B*>(c);
            return w == 1 ? b.read8(a) : w == 2 ? b.read16(a) : b.read32(a);
        },
        [](void* c, uint32_t a, unsigned w, uint32_t v) {
            B& b = *static_cast<B*>(c);
            if (w == 1)
                b.write8(a, uint8_t(v));
            else if (w == 2)
                b.write16(a, uint16_t(v));
            else
                b.write32(a, v);
        },
    };
}

enum class FormStatus : uint8_t {
    Done,     // completed; execution goes on at `next`
    Jump,     // completed; execution goes on at `target`
    Reset,    // executing the form resets the chip
    Unknown,  // the form's effect on the chip is not known
};
struct FormOutcome {
    FormStatus status;
    uint32_t target;
};

// Per-row parameters, worked out once from the row (its syntax text, enum choices, modes).
struct FormParams {
    uint32_t a, b, c, d;
};
using FormPrepare = bool (*)(const isa::IsaEntry& row, FormParams& out);
using FormExec = FormOutcome (*)(Cpu& cpu, const FormMem& mem, const isa::IsaEntry& row, const FormParams& p,
                                 uint64_t window, uint32_t next);

// One family of forms: the reference ids it implements (plain and paired twins alike).
struct FormDef {
    std::string_view ref_id;
    FormPrepare prepare;  // may be null: parameters all 0
    FormExec exec;
};

struct FormImpl {
    FormExec exec;
    FormParams params;
};

// The implementation of a row's form, or null when the form has none here.
const FormImpl* form_impl(const isa::IsaEntry& row);

// The families, one list per source file.
std::span<const FormDef> dsp_forms();
std::span<const FormDef> alu_forms();

}  // namespace zt9::core
