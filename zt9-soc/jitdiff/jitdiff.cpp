#include "jitdiff/jitdiff.hpp"

#include "jit/jit.hpp"
#include "zt9/core/fastloop.hpp"
#include "zt9/soc/machine.hpp"
#include "zt9/testkit/inject.hpp"

#include <fmt/format.h>

#include <array>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <vector>

namespace zt9::soc::jitdiff {

namespace {

using core::BOp;
using core::Cpu;
using core::Fast;
using core::Kind;
namespace mk = core::mk;

constexpr uint32_t CODE = 0x2000000;
constexpr uint32_t RAM = 0x1C00000;
constexpr uint32_t RAM_SIZE = 0x100000;
constexpr uint32_t DATA = 0x1C20000;  // the data window of the random ops
constexpr uint32_t DATA_SIZE = 0x1000;
constexpr uint32_t STACK = 0x1C40000;

// ---------------------------------------------------------------- a bus that logs device accesses

struct Access {
    uint64_t cycle;
    uint32_t addr, value;
    uint8_t width;
    bool write;
    bool operator==(const Access&) const = default;
};

// Forwards everything to the chip's bus and logs every load and store outside main RAM and the
// flash view, with the clock at which it happened.
template <class B>
struct LogBus {
    B& in;
    Soc& soc;
    std::vector<Access>& log;
    const uint64_t& xip_generation;

    LogBus(B& in, Soc& soc, std::vector<Access>& log) : in(in), soc(soc), log(log), xip_generation(soc.xip_generation) {}

    bool device(uint32_t a) const { return !(a - RAM < soc.main.size()) && !(a - CODE < soc.xip.size()); }
    template <class T>
    T note(uint32_t a, T v, uint8_t w, bool write) {
        if (device(a)) log.push_back({in.now(), a, uint32_t(v), w, write});
        return v;
    }
    uint8_t read8(uint32_t a) { return note(a, in.read8(a), 1, false); }
    uint16_t read16(uint32_t a) { return note(a, in.read16(a), 2, false); }
    uint32_t read32(uint32_t a) { return note(a, in.read32(a), 4, false); }
    void write8(uint32_t a, uint8_t v) {
        note(a, v, 1, true);
        in.write8(a, v);
    }
    void write16(uint32_t a, uint16_t v) {
        note(a, v, 2, true);
        in.write16(a, v);
    }
    void write32(uint32_t a, uint32_t v) {
        note(a, v, 4, true);
        in.write32(a, v);
    }
    uint32_t fetch32(uint32_t a) { return in.fetch32(a); }
    void fetch_cost(uint32_t a) { in.fetch_cost(a); }
    void irq_window() { in.irq_window(); }
    bool irq_pending() const { return in.irq_pending(); }
    bool hw_lock(uint32_t core, bool take) { return in.hw_lock(core, take); }
    bool illegal(uint32_t core) { return in.illegal(core); }
    void idle(uint32_t core) { in.idle(core); }
    void charge(uint64_t cost) { in.charge(cost); }
    void stop_run() { in.stop_run(); }
    uint32_t ram_size() const { return in.ram_size(); }
    const uint8_t* ram_bytes() const { return in.ram_bytes(); }
    uint64_t ram_generation() const { return in.ram_generation(); }
    void mark_code(uint32_t a, uint32_t len) { in.mark_code(a, len); }
    uint64_t& now() { return in.now(); }
    uint64_t deadline() const { return in.deadline(); }
    uint64_t max_slice() const { return in.max_slice(); }
    core::jit::MemView jit_view()
        requires requires(B& b) { b.jit_view(); }
    {
        return in.jit_view();
    }
    bool jit_hold() const { return core::jit::held(in); }
};

// ---------------------------------------------------------------- one chip

struct Chip {
    machine::Machine m;
    Cpu cpu1{0};
    std::vector<Access> log;
    unsigned core;

    Chip(unsigned core, bool jit) : m(make_machine()), core(core) {
        cpu1.cnum = 1;
        Cpu& c = cpu();
        // Injected blocks belong to the flash view as it stands.
        c.blocks.xip_built = m.soc.xip_generation;
        c.xip_seen = m.soc.xip_generation;
        c.jit_on = jit;
        c.no_jit = !jit;
        c.jit_profile = true;
        c.loop_skip = 0;
        if (jit) c.jit = core::Jit::make(true);
    }
    static machine::Machine make_machine() {
        machine::StartOptions o;
        o.ram_size = RAM_SIZE;
        o.loop_skip = false;
        std::vector<uint8_t> image(0x40000, 0);
        return machine::Machine::start(image, CODE, o);
    }
    Cpu& cpu() { return core == 0 ? m.cpu0 : cpu1; }

    // A stretch of the plain instance, or of the probing one (the probe pc armed).
    core::StretchResult run(uint32_t budget, bool probing = false) {
        if (core == 0) {
            LogBus<Soc> bus(m.soc, m.soc, log);
            return probing ? core::run_stretch(m.cpu0, bus, budget) : core::run_fast(m.cpu0, bus, budget);
        }
        machine::Core1Bus c1(m.soc, machine::WAIT_NONE, 0, uint64_t(1) << 40);
        LogBus<machine::Core1Bus> bus(c1, m.soc, log);
        auto r = probing ? core::run_stretch(cpu1, bus, budget) : core::run_fast(cpu1, bus, budget);
        core1_clock += c1.clock;
        return r;
    }
    uint64_t core1_clock = 0;
};

// ---------------------------------------------------------------- random values

struct Rng {
    std::mt19937_64 g;
    explicit Rng(uint64_t seed) : g(seed) {}
    uint32_t u32() { return uint32_t(g()); }
    uint32_t below(uint32_t n) { return n ? uint32_t(g() % n) : 0; }
    bool coin() { return g() & 1; }
    uint32_t edge() {
        static constexpr uint32_t E[] = {0,          1,          2,          31,         32,         33,
                                         255,        256,        0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFE,
                                         0x7FC00000, 0x7F800001, 0xFF800000, 0x7F800000, 0x3F800000, 0xBF800000,
                                         0x00000001, 0x4F800000, 0xCF000000, 0x00800000, 0x80000001, 0x10000,
                                         // floats at rounding and range edges: 0.5, 1.5, 2.5, -0.5,
                                         // -1.5, the largest below 2^31, 2^31, the largest below
                                         // 2^32, 2^32 + ulp, -(2^31 + ulp), a denormal
                                         0x3F000000, 0x3FC00000, 0x40200000, 0xBF000000, 0xBFC00000,
                                         0x4EFFFFFF, 0x4F000000, 0x4F7FFFFF, 0x4F800001, 0xCF000001,
                                         0x807FFFFF, 0xFFC00000, 0x8000, 0xFFFF8000, 0xFFFF};
        switch (below(4)) {
        case 0: return E[below(std::size(E))];
        case 1: return below(64);
        case 2: return E[below(std::size(E))] + below(3) - 1;
        default: return u32();
        }
    }
    // An address an access may go to: the data window (mostly), its edges, the RAM's end, the
    // flash view, device registers, nothing.
    uint32_t addr() {
        switch (below(10)) {
        case 0: return RAM + RAM_SIZE - 8 + below(16);
        case 1: return CODE + below(0x100);
        case 2: {
            static constexpr uint32_t DEV[] = {0x10400, 0x10404, 0x10408, 0x10804, 0x10800, 0x1EEF300,
                                               0x12100, 0x13B00, 0x10000, 0x10010};
            return DEV[below(std::size(DEV))] + below(4);
        }
        case 3: return below(2) ? 0 : 0x1BFFFFC + below(8);
        default: return DATA + below(DATA_SIZE - 64);
        }
    }
};

// A random op of `kind`, its fields biased to edges. Targets lie in [lo, lo + span).
Fast random_op(Rng& r, Kind kind, uint32_t lo, uint32_t span) {
    auto reg = [&] { return uint8_t(r.below(16)); };
    auto target = [&] { return lo + 2 * r.below(span / 2); };
    auto op = [&] { return core::Op(r.below(20) == 0 ? 11 + r.below(3) : r.below(11)); };
    auto cond = [&] { return core::Cond(r.below(20)); };
    auto width = [&] { return uint8_t(std::array<uint8_t, 4>{1, 2, 4, 4}[r.below(4)]); };
    auto base = [&] { return r.below(6) == 0 ? core::BASE_SP : reg(); };
    auto off = [&] { return r.below(4) == 0 ? r.edge() : r.below(64); };
    switch (kind) {
    case Kind::Mov: return mk::mov(reg(), reg());
    case Kind::MovI: return mk::movi(reg(), r.edge());
    case Kind::Alu3: return mk::alu3(reg(), reg(), reg(), op());
    case Kind::Alu3I: return mk::alu3i(reg(), reg(), r.edge(), op());
    case Kind::Alu2: return mk::alu2(reg(), reg(), op());
    case Kind::Alu2I: return mk::alu2i(reg(), r.edge(), op());
    case Kind::Ld: return mk::ld(reg(), base(), off(), width(), r.coin());
    case Kind::St: return mk::st(reg(), base(), off(), width());
    case Kind::BrI: return mk::bri(reg(), r.edge(), cond(), target());
    case Kind::BrR: return mk::brr(reg(), reg(), cond(), target());
    case Kind::FOp: {
        static constexpr uint8_t F[] = {0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    0x1F, 0x2F,
                                        0x3F, 0x40, 0x5F, 0x6F, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xB0,
                                        0xCF, 0xDF, 0xEF, 0xFF};
        return mk::fop(reg(), reg(), reg(), r.below(8) == 0 ? uint8_t(r.u32()) : F[r.below(std::size(F))]);
    }
    case Kind::Goto: return mk::go(target());
    case Kind::Call: return mk::call(target());
    case Kind::Rts:
    case Kind::Nop:
    case Kind::PushRet:
    case Kind::PopRet:
    case Kind::Rti:
    case Kind::PopRets: return mk::unit(kind);
    case Kind::CallR: return mk::callr(reg());
    case Kind::GotoR: return mk::gotor(reg());
    case Kind::A4: return mk::a4(reg(), reg(), op(), uint8_t(r.below(3)), r.below(2) ? r.edge() : r.below(16));
    case Kind::BitBr: {
        const uint8_t k = uint8_t(r.below(3));
        return mk::bitbr(reg(), k, r.coin(), k == 1 ? r.edge() : r.below(16), target());
    }
    case Kind::LdIdx: return mk::ldidx(reg(), reg(), reg(), uint8_t(r.below(4) ? r.below(3) : r.below(40)), width(), r.coin());
    case Kind::StIdx: return mk::stidx(reg(), reg(), reg(), uint8_t(r.below(4) ? r.below(3) : r.below(40)), width());
    case Kind::Rmw: return mk::rmw(reg(), width(), core::RmwOp(r.below(6)), off(), r.edge());
    case Kind::LdPost: return mk::ldpost(reg(), reg(), width(), r.coin(), r.below(2) ? r.edge() : 4 * r.below(3));
    case Kind::StPost: return mk::stpost(reg(), reg(), width(), r.below(2) ? r.edge() : 4 * r.below(3));
    case Kind::DecBr: return mk::decbr(reg(), cond(), r.edge(), target());
    case Kind::Ext: return mk::ext(reg(), reg(), uint8_t(r.below(6)), r.coin());
    case Kind::MemA4: {
        const uint8_t k = uint8_t(r.below(3));
        return mk::mema4(reg(), int32_t(off()), op(), k, k == 1 ? r.edge() : r.below(16));
    }
    case Kind::PushRets: return mk::pushrets(uint8_t(r.below(16)));
    case Kind::PopPc: return mk::poppc(uint8_t(r.below(16)));
    case Kind::PushMask:
    case Kind::PopMask:
    case Kind::PushRegs:
    case Kind::PopRegs: return mk::mask_op(kind, r.u32() & 0xFFFF);
    case Kind::PushSregs:
    case Kind::PopSregs: return mk::mask_op(kind, r.u32() & 0x3FF & ~0x200u);
    case Kind::AddC: return mk::addc(reg(), reg(), reg(), r.coin());
    case Kind::MinMax: return mk::minmax(reg(), reg(), reg(), uint8_t(r.below(5)));
    case Kind::IfBlk: {
        const uint8_t k = uint8_t(r.below(3));
        static constexpr uint8_t FAM[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
        return mk::ifblk(reg(), k, FAM[r.below(16)], r.coin(), false, k == 1 ? r.edge() : r.below(16),
                         uint16_t(2 * r.below(8)), 0);
    }
    case Kind::BrIEq:
    case Kind::BrINe: {
        Fast f = mk::bri(reg(), r.edge(), core::Cond::Eq, target());
        f.kind = kind;
        return f;
    }
    case Kind::LdW: {
        Fast f = mk::ld(reg(), reg(), off(), 4, false);
        f.kind = kind;
        return f;
    }
    case Kind::LdWSp: {
        Fast f = mk::ld(reg(), core::BASE_SP, off(), 4, false);
        f.kind = kind;
        return f;
    }
    case Kind::LdBu: {
        Fast f = mk::ld(reg(), reg(), off(), 1, false);
        f.kind = kind;
        return f;
    }
    case Kind::StW: {
        Fast f = mk::st(reg(), reg(), off(), 4);
        f.kind = kind;
        return f;
    }
    case Kind::StWSp: {
        Fast f = mk::st(reg(), core::BASE_SP, off(), 4);
        f.kind = kind;
        return f;
    }
    case Kind::AddRI: return mk::addri(reg(), reg(), r.edge());
    case Kind::ShlI:
    case Kind::SarI: return mk::shift_i(kind, reg(), reg(), uint8_t(r.below(32)));
    case Kind::SpAdd: return mk::spadd(4 * (r.below(9)) - 16);
    case Kind::SpFromR: return mk::spfromr(reg());
    case Kind::RFromSp: return mk::rfromsp(reg(), r.below(64));
    case Kind::BitExt: return mk::bitext(reg(), reg(), uint8_t(r.below(34)), uint8_t(r.below(34)), r.coin());
    case Kind::BitIns: return mk::bitins(reg(), reg(), uint8_t(r.below(32)), uint8_t(r.below(34)));
    case Kind::SetIe: return mk::setie(r.coin());
    case Kind::IcfgRd: return mk::icfgrd(reg());
    case Kind::IcfgWr: return mk::icfgwr(reg());
    case Kind::BlockMove:
        return mk::blockmove(reg(), uint16_t(r.u32()), r.coin(), r.coin(), r.coin());
    case Kind::LdPair:
    case Kind::StPair: return mk::pair_mem(kind, uint8_t(r.below(8)), r.below(6) ? reg() : core::BASE_SP, r.below(32) * 4);
    case Kind::Tb: return mk::tb(reg(), r.coin());
    case Kind::Mov2: return mk::mov2(reg(), reg(), reg(), reg());
    case Kind::Mov2I: return mk::mov2i(reg(), reg(), r.edge());
    case Kind::Un: return mk::un(reg(), reg(), uint8_t(r.below(7)));
    case Kind::Div: return mk::div(reg(), reg(), reg(), uint8_t(r.below(4)));
    case Kind::LdPre: return mk::ldpre(reg(), reg(), uint8_t(r.below(20)), width(), r.coin(), r.below(2) ? r.edge() : 4);
    case Kind::StPre: return mk::stpre(reg(), reg(), uint8_t(r.below(20)), width(), r.below(2) ? r.edge() : 4);
    case Kind::LdPostR: return mk::ldpostr(reg(), reg(), reg(), width(), r.coin());
    case Kind::StPostR: return mk::stpostr(reg(), reg(), reg(), width());
    default: return mk::unit(Kind::Nop);
    }
}

// Kinds a single-op case covers: all but the pair op and the raw routes (which carry encodings
// of their own; the programs reach them through the decoder).
bool covered(Kind k) { return k != Kind::Swap && k != Kind::Raw && k != Kind::None; }

// Registers of a case: edges, or addresses for the memory operands.
void random_state(Rng& r, Cpu& c) {
    for (auto& x : c.r) x = r.below(3) == 0 ? r.edge() : r.addr();
    c.sp = STACK - 4 * r.below(16);
    c.ssp = c.sp;
    c.usp = STACK - 0x1000;
    c.flags = r.below(16);
    c.rets = CODE + 2 * r.below(0x800);
}

// The register an op takes a shift count from, if any.
std::optional<uint8_t> shift_count_reg(const Fast& f) {
    const auto op = core::Op(f.x);
    if (op != core::Op::Shl && op != core::Op::Shr && op != core::Op::Sar) return std::nullopt;
    if (f.kind == Kind::Alu3 || f.kind == Kind::Alu2) return uint8_t(f.b & 15);
    if (f.kind == Kind::A4 && (f.y == core::OPND_REG || f.y == core::OPND_BIT)) return uint8_t(f.v & 15);
    return std::nullopt;
}

// A shift count at the edges of the register rule (the low byte counts, 32 and above shift
// every bit out) and of the x86 shift's five-bit count.
uint32_t shift_count_edge(Rng& r) {
    static constexpr uint32_t N[] = {0,     1,     2,     31,    32,         33,         63,         64,
                                     65,    255,   256,   257,   0x105,      0x11F,      0x120,      0x1FF,
                                     0x3E0, 0x80000000, 0x8000001F, 0x80000020, 0xFFFFFF00, 0xFFFFFF1F, 0xFFFFFF20, 0xFFFFFFFF};
    switch (r.below(3)) {
    case 0: return r.below(256);
    case 1: return r.u32();
    default: return N[r.below(std::size(N))];
    }
}

void copy_state(const Cpu& from, Cpu& to) {
    to.r = from.r;
    to.pc = from.pc;
    to.sp = from.sp;
    to.ssp = from.ssp;
    to.usp = from.usp;
    to.flags = from.flags;
    to.rets = from.rets;
    to.sr = from.sr;
    to.ie = from.ie;
    to.nesting = from.nesting;
    to.redirects = from.redirects;
    to.loop_end = from.loop_end;
    to.loop_start = from.loop_start;
    to.loop_count = from.loop_count;
    to.loop_reg = from.loop_reg;
    to.brk_pending = from.brk_pending;
    to.user_stack = from.user_stack;
}

using testkit::inject;

std::string listing(const std::vector<BOp>& ops, uint32_t pc) {
    std::string s;
    for (const BOp& o : ops) {
        s += fmt::format("  {:#010x}  {}{}\n", pc, core::debug(o.op), o.paired ? "  (ordered pair)" : "");
        pc += o.len;
    }
    return s;
}

// The first difference between the two chips, or "".
std::string differ(Chip& a, Chip& b, bool whole_ram) {
    const Cpu& x = a.cpu();
    const Cpu& y = b.cpu();
    for (int i = 0; i < 16; ++i)
        if (x.r[size_t(i)] != y.r[size_t(i)])
            return fmt::format("r{}: interpreter {:#010x}, compiled {:#010x}", i, x.r[size_t(i)], y.r[size_t(i)]);
    auto field = [&](const char* name, uint64_t p, uint64_t q) -> std::string {
        return p == q ? "" : fmt::format("{}: interpreter {:#x}, compiled {:#x}", name, p, q);
    };
    for (auto s : {field("pc", x.pc, y.pc), field("sp", x.sp, y.sp), field("ssp", x.ssp, y.ssp),
                   field("usp", x.usp, y.usp), field("flags", x.flags, y.flags), field("rets", x.rets, y.rets),
                   field("executed", x.executed, y.executed), field("brk_pending", x.brk_pending, y.brk_pending),
                   field("ie", x.ie, y.ie), field("loop_end", x.loop_end, y.loop_end), field("loop_count", x.loop_count, y.loop_count),
                   field("redirects", x.redirects.size(), y.redirects.size()),
                   field("nesting", x.nesting.size(), y.nesting.size()), field("held pair", bool(x.held_pair), bool(y.held_pair)),
                   field("clock", a.m.soc.periph.now, b.m.soc.periph.now),
                   field("deadline", a.m.soc.periph.deadline, b.m.soc.periph.deadline),
                   field("core1 clock", a.core1_clock, b.core1_clock),
                   field("ram generation", a.m.soc.main.generation, b.m.soc.main.generation),
                   field("xip generation", a.m.soc.xip_generation, b.m.soc.xip_generation)})
        if (!s.empty()) return s;
    for (size_t i = 0; i < x.sr.size(); ++i)
        if (x.sr[i] != y.sr[i]) return fmt::format("sr[{}]: interpreter {:#x}, compiled {:#x}", i, x.sr[i], y.sr[i]);
    if (x.redirects != y.redirects) return "redirect list";
    if (x.nesting != y.nesting) return "nesting";
    if (a.log != b.log) {
        size_t i = 0;
        while (i < a.log.size() && i < b.log.size() && a.log[i] == b.log[i]) ++i;
        auto show = [](const std::vector<Access>& l, size_t i) {
            if (i >= l.size()) return std::string("none");
            const Access& e = l[i];
            return fmt::format("{} {:#010x} w{} value {:#x} at cycle {}", e.write ? "store" : "load", e.addr, e.width,
                               e.value, e.cycle);
        };
        return fmt::format("device access {}: interpreter {}, compiled {}", i, show(a.log, i), show(b.log, i));
    }
    const auto& ra = a.m.soc.main.bytes;
    const auto& rb = b.m.soc.main.bytes;
    auto cmp = [&](size_t from, size_t to) -> std::string {
        for (size_t i = from; i < to && i < ra.size(); ++i)
            if (ra[i] != rb[i])
                return fmt::format("RAM {:#010x}: interpreter {:#04x}, compiled {:#04x}", RAM + i, ra[i], rb[i]);
        return "";
    };
    if (whole_ram) return cmp(0, ra.size());
    for (auto [f, t] : {std::pair<size_t, size_t>{DATA - RAM - 64, DATA - RAM + DATA_SIZE + 64},
                        {STACK - RAM - 0x200, STACK - RAM + 0x40}, {RAM_SIZE - 64, RAM_SIZE}}) {
        if (auto s = cmp(f, t); !s.empty()) return s;
    }
    return "";
}

uint64_t compiled_insns(Chip& c) { return c.cpu().jit_insns; }

// The devices brought up to date as the machine does before a stretch.
void between(Chip& c, bool pass) {
    periph::Periph& p = c.m.soc.periph;
    if (pass) {
        c.m.soc.advance(0);
    } else {
        ++p.now;
        if (p.now >= p.deadline) c.m.soc.advance(0);
    }
}

}  // namespace

Report run_ops(const Options& o) {
    Report rep;
    for (uint64_t seed = o.seed; seed < o.seed + o.seeds; ++seed) {
        Rng r(seed);
        Chip ref(o.core, false), jit(o.core, true);
        uint32_t at = CODE + 0x1000;
        bool failed = false;
        for (uint8_t k = 0; k <= uint8_t(Kind::StPostR) && !failed; ++k) {
            const Kind kind = Kind(k);
            if (!covered(kind)) continue;
            const uint32_t pc = at;
            at += 0x40;
            const Fast f = random_op(r, kind, CODE + 0x800, 0x400);
            // The careful flag as the builder would set it for live flags, now and then.
            std::vector<BOp> ops{BOp{f, 4, (kind == Kind::IfBlk && f.f) || r.below(6) == 0, false, false}};
            // A shift by a register now and then followed by an op that overwrites every flag,
            // so that the compiled shift computes its value alone.
            if (shift_count_reg(f) && r.coin())
                ops.push_back(BOp{mk::alu3(uint8_t(r.below(16)), uint8_t(r.below(16)), uint8_t(r.below(16)), core::Op::Sub),
                                  4, false, false, false});
            if (!core::ends_block(kind)) ops.push_back(BOp{mk::go(pc + 0x20), 4, false, false, false});
            for (Chip* c : {&ref, &jit}) between(*c, false);
            random_state(r, ref.cpu());
            if (const auto k = shift_count_reg(f); k && r.below(4) != 0) ref.cpu().r[*k] = shift_count_edge(r);
            ref.cpu().pc = pc;
            copy_state(ref.cpu(), jit.cpu());
            const uint32_t bref = inject(ref.cpu(), pc, ops);
            const uint32_t bjit = inject(jit.cpu(), pc, ops);
            // The compiled side's block is hot already: this entry compiles it.
            core::Jit& j = *jit.cpu().jit;
            if (j.blocks.size() <= bjit) j.blocks.resize(bjit + 1);
            j.blocks[bjit].count = core::jit::HOT_ENTRIES - 1;
            (void)bref;
            const uint32_t budget = uint32_t(ops.size());
            auto ra = ref.run(budget);
            auto rb = jit.run(budget);
            std::string d;
            if (bool(ra) != bool(rb))
                d = "one side failed";
            else if (ra && (ra->count != rb->count || ra->event_due != rb->event_due))
                d = fmt::format("stretch: interpreter {} instructions, compiled {}", ra->count, rb->count);
            else
                d = differ(ref, jit, false);
            if (d.empty()) {
                ++rep.passed;
                continue;
            }
            ++rep.failed;
            failed = true;
            if (rep.first_failure.empty())
                rep.first_failure = fmt::format("seed {} core {} kind {}:\n{}{}\n", seed, o.core, core::kind_name(kind),
                                                listing(ops, pc), d);
        }
        if (!failed) {
            if (auto d = differ(ref, jit, true); !d.empty()) {
                ++rep.failed;
                if (rep.first_failure.empty()) rep.first_failure = fmt::format("seed {} core {}: {}\n", seed, o.core, d);
            }
        }
        rep.compiled_insns += compiled_insns(jit);
    }
    return rep;
}

namespace {

// A random program: blocks laid end to end from CODE + 0x1000, each a run of register, memory
// and pair ops ending in a branch, call, return, loop or if-block whose targets are block
// starts. r12 and r13 hold the data window and a device register block; r11 counts loops.
struct Program {
    std::vector<std::vector<BOp>> blocks;
    std::vector<uint32_t> starts;
    std::vector<core::PairRecord> pairs;
};

Program random_program(Rng& r) {
    Program p;
    const uint32_t nblocks = 8 + r.below(40);
    // Lay the blocks out first with their sizes, then fill in the targets.
    std::vector<std::vector<Fast>> body(nblocks);
    std::vector<uint32_t> lens(nblocks);
    static constexpr Kind PLAIN[] = {Kind::Mov, Kind::MovI, Kind::Alu3, Kind::Alu3I, Kind::Alu2, Kind::Alu2I,
                                     Kind::A4, Kind::AddRI, Kind::ShlI, Kind::SarI, Kind::Ext, Kind::BitExt,
                                     Kind::BitIns, Kind::MinMax, Kind::Mov2, Kind::Mov2I, Kind::FOp, Kind::Un,
                                     Kind::Div, Kind::AddC, Kind::Nop};
    static constexpr Kind MEM[] = {Kind::Ld, Kind::St, Kind::LdW, Kind::StW, Kind::LdBu, Kind::LdIdx, Kind::StIdx,
                                   Kind::Rmw, Kind::MemA4, Kind::LdPost, Kind::StPost, Kind::LdPre, Kind::StPre,
                                   Kind::LdPostR, Kind::StPostR, Kind::LdWSp, Kind::StWSp, Kind::BlockMove};
    auto fix_regs = [&](Fast& f) {
        // Destinations stay below r11; bases are the data window (r12), the device block (r13) or sp.
        auto dst = [&](uint8_t& x) { x = uint8_t(x % 11); };
        switch (f.kind) {
        case Kind::Ld: case Kind::St: case Kind::Rmw: case Kind::MemA4: case Kind::LdPair: case Kind::StPair:
            dst(f.d);
            f.a = r.below(8) == 0 ? core::BASE_SP : uint8_t(r.below(5) == 0 ? 13 : 12);
            if (f.a == core::BASE_SP && f.kind != Kind::Ld && f.kind != Kind::St) f.a = 12;
            f.v &= 0xFC;
            if (f.a == 13 && r.coin()) f.v = 4;  // timer 4's counter, when r13 points there
            break;
        case Kind::LdW: case Kind::StW: case Kind::LdBu:
            dst(f.d);
            f.a = uint8_t(r.below(5) == 0 ? 13 : 12);
            f.v &= 0xFC;
            if (f.a == 13 && r.coin()) f.v = 4;
            break;
        case Kind::LdWSp: case Kind::StWSp: dst(f.d); f.v &= 0x3C; break;
        case Kind::LdIdx: case Kind::StIdx:
            dst(f.d);
            f.a = 12;
            f.b = 14;  // a small index
            f.z &= 3;
            break;
        case Kind::LdPost: case Kind::StPost: case Kind::LdPre: case Kind::StPre: case Kind::LdPostR:
        case Kind::StPostR:
            // The base walks the data window through r14 ... reset by the next load of r14.
            dst(f.d);
            f.a = 15;
            f.b = r.below(2) ? 14 : 16;
            f.v = 4;
            break;
        case Kind::BlockMove:
            f.a = 12;
            f.v &= 0x07FF;
            f.y = 0;
            break;
        case Kind::Mov2: case Kind::Mov2I:
            dst(f.d);
            dst(f.a);
            break;
        default: dst(f.d); break;
        }
    };
    for (uint32_t i = 0; i < nblocks; ++i) {
        const uint32_t n = 1 + r.below(12);
        for (uint32_t j = 0; j < n; ++j) {
            Fast f;
            if (r.below(3) == 0) {
                f = random_op(r, MEM[r.below(std::size(MEM))], 0, 2);
            } else {
                f = random_op(r, PLAIN[r.below(std::size(PLAIN))], 0, 2);
            }
            fix_regs(f);
            // Now and then a pair whose halves meet, run as one Swap op; its second half a
            // memory op now and then too.
            if (r.below(8) == 0) {
                Fast g = r.below(4) == 0 ? random_op(r, MEM[r.below(std::size(MEM))], 0, 2)
                                         : random_op(r, PLAIN[r.below(std::size(PLAIN))], 0, 2);
                fix_regs(g);
                // Now and then one half goes through a helper: interrupts on or off, the
                // interrupt configuration read (the halves need not meet then).
                const bool helper_half = r.below(4) == 0;
                if (helper_half) (r.coin() ? f : g) = r.coin() ? mk::setie(r.coin()) : mk::icfgrd(uint8_t(r.below(11)));
                auto rw1 = core::regs_rw(f), rw2 = core::regs_rw(g);
                if (rw1 && rw2 && (helper_half || (rw1->written & (rw2->read | rw2->written))) &&
                    core::swappable_with(f, g)) {
                    p.pairs.push_back(core::PairRecord{f, g, 4});
                    f = mk::swap(uint32_t(p.pairs.size() - 1));
                }
            }
            body[i].push_back(f);
        }
    }
    // Terminators, and the layout.
    uint32_t at = CODE + 0x1000;
    std::vector<Fast> term(nblocks);
    // Per block: its first ops that form the straight then-part of the if-block before it (no
    // careful flag, no pair among them), so that the then-part compiles behind the if-block.
    std::vector<size_t> plain_head(nblocks, 0);
    for (uint32_t i = 0; i < nblocks; ++i) {
        p.starts.push_back(at);
        at += 4;  // the terminator
        for (const Fast& f : body[i]) at += f.kind == Kind::Swap ? 8 : 4;
    }
    const uint32_t end = at;
    p.starts.push_back(end);  // the exit: a block of its own that loops back to the first
    for (uint32_t i = 0; i < nblocks; ++i) {
        auto blk = [&] { return p.starts[r.below(nblocks + 1)]; };
        auto back = [&] { return p.starts[r.below(i + 1)]; };
        switch (r.below(11)) {
        case 0: term[i] = mk::go(blk()); break;
        case 1: term[i] = mk::call(blk()); break;
        case 2: term[i] = mk::unit(Kind::Rts); break;
        case 3: term[i] = mk::decbr(11, core::Cond::Ne, 0, back()); break;
        case 4: term[i] = mk::bri(uint8_t(r.below(11)), r.edge(), core::Cond(r.below(10)), blk()); break;
        case 5: term[i] = mk::brr(uint8_t(r.below(11)), uint8_t(r.below(11)), core::Cond(r.below(20)), blk()); break;
        case 6: {
            Fast f = random_op(r, Kind::BitBr, 0, 2);
            f.d = uint8_t(r.below(11));
            if (f.x != 1) f.v %= 11;
            f.u = blk();
            term[i] = f;
            break;
        }
        case 7: {
            // No else part: skip the next block or run into it.
            Fast f = random_op(r, Kind::IfBlk, 0, 2);
            f.a = uint8_t(r.below(11));
            if (f.x != 1) f.v %= 11;
            const uint32_t next_len = i + 1 < nblocks ? p.starts[i + 2] - p.starts[i + 1] : 0;
            f.u = next_len;
            term[i] = f;
            break;
        }
        case 8: term[i] = mk::bri(11, 0, core::Cond::GtU, back()); break;
        case 9:
            // With an else part: the then-part is the next block or two (the redirect to the
            // end stays pending while they run), the else-part the block after them.
            if (i + 1 < nblocks) {
                Fast f = random_op(r, Kind::IfBlk, 0, 2);
                f.a = uint8_t(r.below(11));
                if (f.x != 1) f.v %= 11;
                const uint32_t t = i + 2 < nblocks && r.below(2) == 0 ? 2 : 1;
                uint32_t then_d = p.starts[i + 1 + t] - p.starts[i + 1];
                uint32_t else_d = i + 1 + t < nblocks ? p.starts[i + 2 + t] - p.starts[i + 1 + t] : 0;
                if (r.below(4) != 0) {
                    // A straight then-part: the first ops of the next block (none, some or all of
                    // its body), the else part the rest of that block.
                    std::vector<Fast>& next = body[i + 1];
                    const size_t cut = r.below(uint32_t(next.size()) + 1);
                    size_t k = 0;
                    then_d = 0;
                    while (k < cut && next[k].kind != Kind::Swap) {
                        then_d += 4;
                        ++k;
                    }
                    plain_head[i + 1] = k;
                    else_d = p.starts[i + 2] - p.starts[i + 1] - then_d;
                    // Often an op of it stops compiled code: a store to a word marked as code,
                    // a load of a device register, interrupts turned on or off.
                    if (k != 0 && r.below(4) != 0) {
                        Fast& x = next[r.below(uint32_t(k))];
                        switch (r.below(3)) {
                        case 0: x = mk::st(uint8_t(r.below(11)), 12, 0x40 + 4 * r.below(16), 4); break;
                        case 1: x = mk::ld(uint8_t(r.below(11)), 13, 4 * r.below(4), 4, false); break;
                        default: x = mk::setie(r.below(3) != 0); break;
                        }
                    }
                }
                f.f = 1;
                f.u = then_d | else_d << 16;
                term[i] = f;
                break;
            }
            term[i] = mk::go(p.starts[i + 1]);
            break;
        default: term[i] = mk::go(p.starts[i + 1]); break;
        }
    }
    // Now and then a block's last op and its branch, jump, call or return issue as a pair (the halves
    // need not meet), which then ends the block. Not next to if-blocks, whose parts are laid out
    // over the ops of the blocks after them.
    std::vector<bool> merged(nblocks, false);
    for (uint32_t i = 0; i < nblocks; ++i) {
        const bool near_if = term[i].kind == Kind::IfBlk || (i >= 1 && term[i - 1].kind == Kind::IfBlk) ||
                             (i >= 2 && term[i - 2].kind == Kind::IfBlk);
        if (near_if || body[i].empty() || r.below(5) != 0) continue;
        Fast& last = body[i].back();
        switch (term[i].kind) {
        case Kind::BrI: case Kind::BrR: case Kind::DecBr: case Kind::BitBr: case Kind::Goto: case Kind::Call:
        case Kind::Rts:
            break;
        default: continue;
        }
        if (last.kind == Kind::Swap || !core::swappable_with(last, term[i])) continue;
        p.pairs.push_back(core::PairRecord{last, term[i], 4});
        last = mk::swap(uint32_t(p.pairs.size() - 1));
        merged[i] = true;
    }
    for (uint32_t i = 0; i < nblocks; ++i) {
        std::vector<BOp> ops;
        for (size_t j = 0; j < body[i].size(); ++j) {
            const bool swap = body[i][j].kind == Kind::Swap;
            BOp b{body[i][j], uint8_t(swap ? 8 : 4), swap, swap, false};
            // Some ops carry the careful flag, as the builder gives it to ops whose flags are
            // read later, and some head a pair whose halves meet (held by the careful tier).
            const bool partner = !ops.empty() && ops.back().paired;  // never careful, as the builder has it
            const bool then_part = j < plain_head[i];
            if (!partner && !then_part && r.below(8) == 0) b.slow = true;
            if (!partner && !then_part && j + 1 < body[i].size() && r.below(25) == 0) b.slow = b.hash_tail = true;
            // Now and then an ordered pair with the next op when they do not meet.
            if (!swap && !then_part && j + 1 < body[i].size() && r.below(8) == 0) {
                auto rw1 = core::regs_rw(body[i][j]), rw2 = core::regs_rw(body[i][j + 1]);
                if (rw1 && rw2 && !(rw1->written & (rw2->read | rw2->written))) {
                    b.paired = true;
                    b.hash_tail = true;
                    b.slow = false;
                }
            }
            ops.push_back(b);
        }
        // An if-block with an else part always takes the careful tier, as the builder has it.
        if (!merged[i]) ops.push_back(BOp{term[i], 4, term[i].kind == Kind::IfBlk && term[i].f, false, false});
        p.blocks.push_back(std::move(ops));
    }
    // The exit block: reload the loop counter and the walking base, start again.
    p.blocks.push_back({BOp{mk::movi(11, 3 + r.below(40)), 4, false, false, false},
                        BOp{mk::movi(15, DATA + 0x800), 4, false, false, false},
                        BOp{mk::go(p.starts[0]), 4, false, false, false}});
    return p;
}

void program_state(Rng& r, Cpu& c, const Program& p) {
    const uint32_t pc = p.starts[0];
    random_state(r, c);
    c.r[11] = 3 + r.below(40);
    c.r[12] = DATA;
    c.r[13] = std::array<uint32_t, 4>{0x10400, 0x10800, 0x1EEF300, 0x13B00}[r.below(4)];
    c.r[14] = 4 * r.below(16);
    c.r[15] = DATA + 0x800;
    c.rets = pc;
    c.pc = pc;
    // Now and then the program starts inside a repeat loop over some of its blocks.
    if (r.below(3) == 0) {
        const uint32_t n = uint32_t(p.starts.size());
        const uint32_t a = r.below(n - 1), b = a + 1 + r.below(n - 1 - a);
        c.loop_start = p.starts[a];
        c.loop_end = p.starts[b];
        c.loop_count = 1 + r.below(30);
        if (r.below(3) == 0) {
            c.loop_reg = uint8_t(r.below(11));
            c.r[*c.loop_reg] = 1 + r.below(30);
        }
    }
}

}  // namespace

namespace {

// Runs program `p` on both chips; the first difference, or "". Everything random about the run
// (its start state, slices, hotness) comes from the seed alone, so that a shrunk program runs
// the same way.
std::string run_program(const Program& p, uint64_t seed, const Options& o, uint64_t& compiled) {
    Rng r(seed ^ 0x9E3779B97F4A7C15ull);
    Chip ref(o.core, false), jit(o.core, true);
    // Some words of the data window are marked as holding code: a store to one moves the RAM
    // code generation, and compiled code leaves right after it.
    for (Chip* c : {&ref, &jit}) c->m.soc.mark_code(DATA + 0x40, 0x40);
    // Every op boundary starts a block of its own (the rest of the block), as the block
    // builder makes one wherever a stretch stops inside a block.
    size_t injected = 0;
    for (Chip* c : {&ref, &jit}) {
        c->cpu().blocks.pairs = p.pairs;
        injected = 0;
        for (size_t i = 0; i < p.blocks.size(); ++i) {
            uint32_t at = p.starts[i];
            for (size_t k = 0; k < p.blocks[i].size(); ++k) {
                const BOp& op = p.blocks[i][k];
                inject(c->cpu(), at, std::vector<BOp>(p.blocks[i].begin() + ptrdiff_t(k), p.blocks[i].end()));
                ++injected;
                if (op.op.kind == Kind::Swap) {
                    // A pair cut after its head goes on at its second half.
                    const core::PairRecord& pr = p.pairs[op.op.v];
                    std::vector<BOp> rest{BOp{pr.second, uint8_t(op.len - pr.first_len), false, false, false}};
                    rest.insert(rest.end(), p.blocks[i].begin() + ptrdiff_t(k) + 1, p.blocks[i].end());
                    inject(c->cpu(), at + pr.first_len, rest);
                    ++injected;
                }
                at += op.len;
            }
        }
    }
    jit.cpu().jit->hot_entries = 1 + r.below(4);
    program_state(r, ref.cpu(), p);
    // A share of cpu0's programs runs with time jumps on and timer 4 counting, the device block
    // at timer 4: polls of its counter skip the clock on towards the next event.
    if (o.core == 0 && r.below(4) == 0) {
        ref.cpu().r[13] = 0x10800;
        for (Chip* c : {&ref, &jit}) {
            c->m.soc.periph.time_jumps = true;
            c->m.soc.write32(0x10800, 1);
        }
    }
    copy_state(ref.cpu(), jit.cpu());
    // Now and then a software interrupt source is pending from the start: careful stretches end
    // where their construct does, and turning interrupts on brings the next event due at once.
    if (r.below(4) == 0)
        for (Chip* c : {&ref, &jit}) c->m.soc.periph.soft = 1;
    // Now and then the compiled side runs probing stretches, with the probe pc armed at a block
    // start or inside a block, and its translations watching it (loop-skip code). Compiled code
    // may run such a stretch past the first block boundary, so the interpreter then runs as many
    // instructions as the compiled side did, and the two must end alike.
    const bool probing = r.below(3) == 0;
    if (probing) jit.cpu().jit->loop_skip = 1;
    uint32_t done = 0;
    bool pass = false;
    std::string d;
    while (done < o.length && d.empty()) {
        // As the machine's run loop does between stretches: the devices when due.
        for (Chip* c : {&ref, &jit}) between(*c, pass);
        const uint32_t slice = 1 + r.below(2000);
        core::StretchResult ra, rb;
        if (probing) {
            Cpu& c = jit.cpu();
            c.probe_pc = p.starts[r.below(uint32_t(p.starts.size()))] + 4 * r.below(3);
            c.probe_touched = false;
            std::copy(c.r.begin(), c.r.end(), c.probe_snap.begin());
            c.probe_snap[16] = c.sp;
            rb = jit.run(slice, true);
            c.probe_pc = 0;
            // A stretch that met the deadline ticked the clock for the op it did not run.
            if (rb) ra = ref.run(rb->count + (rb->event_due ? 1 : 0));
        } else {
            ra = ref.run(slice);
            rb = jit.run(slice);
        }
        if (!ra || !rb) {
            d = "a stretch failed: " + (ra ? rb.error() : ra.error()).debug();
            break;
        }
        done += std::max<uint32_t>(ra->count, 1);
        pass = ra->event_due;
        if (ra->count != rb->count || ra->event_due != rb->event_due)
            d = fmt::format("stretch: interpreter {} instructions, compiled {}", ra->count, rb->count);
        else
            d = differ(ref, jit, false);
    }
    if (d.empty()) d = differ(ref, jit, true);
    if (d.empty() && (ref.cpu().blocks.flushes != 0 || ref.cpu().blocks.records.size() != injected))
        d = fmt::format("the program left its blocks (at {:#010x})",
                        ref.cpu().blocks.records.size() > injected ? ref.cpu().blocks.records[injected].start : 0);
    compiled += compiled_insns(jit);
    return d;
}

// The fewest ops that still fail: every op that can become a Nop without the mismatch going away
// does (the layout stays, so branches keep their targets).
Program shrink(Program p, uint64_t seed, const Options& o) {
    uint64_t ignored = 0;
    for (bool again = true; again;) {
        again = false;
        for (auto& blk : p.blocks)
            for (size_t k = 0; k + 1 < blk.size(); ++k) {
                if (blk[k].op.kind == Kind::Nop || blk[k].op.kind == Kind::Swap) continue;
                const BOp keep = blk[k];
                blk[k] = BOp{mk::unit(Kind::Nop), keep.len, false, false, false};
                if (k > 0 && blk[k - 1].paired) blk[k - 1].paired = blk[k - 1].hash_tail = false;
                if (run_program(p, seed, o, ignored).empty()) {
                    blk[k] = keep;
                } else {
                    again = true;
                }
            }
    }
    return p;
}

}  // namespace

Report run_programs(const Options& o) {
    Report rep;
    for (uint64_t seed = o.seed; seed < o.seed + o.programs; ++seed) {
        Rng r(seed);
        const Program p = random_program(r);
        const std::string d = run_program(p, seed, o, rep.compiled_insns);
        if (d.empty()) {
            ++rep.passed;
            continue;
        }
        ++rep.failed;
        if (rep.first_failure.empty()) {
            // Shrunk: the ops left besides Nops, block by block.
            const Program s = shrink(p, seed, o);
            uint64_t ignored = 0;
            const std::string ds = run_program(s, seed, o, ignored);
            std::string l;
            for (size_t i = 0; i < s.blocks.size(); ++i) {
                uint32_t at = s.starts[i];
                std::string b;
                for (const BOp& op : s.blocks[i]) {
                    if (op.op.kind != Kind::Nop)
                        b += fmt::format("  {:#010x}  {}{}\n", at, core::debug(op.op), op.paired ? "  (ordered pair)" : "");
                    if (op.op.kind == Kind::Swap && op.op.v < s.pairs.size())
                        b += fmt::format("              head {}\n              second {}\n", core::debug(s.pairs[op.op.v].first),
                                         core::debug(s.pairs[op.op.v].second));
                    at += op.len;
                }
                if (!b.empty()) l += fmt::format("block {:#010x}:\n{}", s.starts[i], b);
            }
            rep.first_failure =
                fmt::format("program seed {} core {}: {}\nshrunk (the ops that still fail; the others became nops):\n{}",
                            seed, o.core, ds.empty() ? d : ds, l);
        }
    }
    return rep;
}

}  // namespace zt9::soc::jitdiff
