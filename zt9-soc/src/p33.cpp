/*
 * Emulates a bank of registers reached through a byte-serial window: write() gathers the bytes
 * sent by control writes into an opcode, an address and a value, then reads or changes one
 * register. Writes to the power and watchdog registers also leave a request. serve() has to run
 * afterwards to turn that request into a deadline in Periph or to report a power reset, and it
 * takes a request only once.
 */
#include "zt9/soc/p33.hpp"

#include <algorithm>

namespace zt9::soc::p33 {

uint64_t watchdog_period(uint8_t reg, uint64_t clock) {
    __extension__ typedef unsigned __int128 u128;
    unsigned n = reg & 0xF;
    // Codes 0 to 9 give 2^n thousandths of clock, codes 10 to 15 give 2^(n-10) times clock. With
    // clock 1000000, code 3 gives 8000 and code 11 gives 2000000. The shift is done in 128 bits so
    // that a large clock cannot overflow.
    u128 units = n < 10 ? (static_cast<u128>(clock) << n) / 1000 : static_cast<u128>(clock) << (n - 10);
    if (units > periph::NEVER) return periph::NEVER;
    return std::max<uint64_t>(1, static_cast<uint64_t>(units));
}

void P33::write(uint32_t addr, uint32_t value) {
    if (addr >= DATA && addr < DATA + 4) {
        data = value;
        return;
    }
    if ((addr & ~3u) != CONTROL) return;
    if ((value & 1) == 0) count = 0;
    control = value;
    if ((value & 0x11) != 0x11) return;

    uint8_t byte = static_cast<uint8_t>(data);
    uint8_t index = count;
    // Stops at 255 instead of wrapping, or a long burst would come round to index 0 and be taken
    // as a new opcode.
    if (count < 255) ++count;
    switch (index) {
    case 0:
        op = byte;
        address = static_cast<uint16_t>((byte & 3) << 8);
        break;
    case 1:
        address |= byte;
        break;
    case 2: {
        uint16_t reg = static_cast<uint16_t>((address & 0x3FF) + ((value >> 8) & 1 ? 0x400 : 0));
        if (op & 0x80) {
            data = registers[reg];
            return;  // a read leaves the byte in the data register
        }
        uint8_t old = registers[reg];
        uint8_t v;
        switch ((op >> 5) & 3) {
        case 0: v = byte; break;
        case 1: v = old | byte; break;
        case 2: v = old & byte; break;
        default: v = old ^ byte; break;
        }
        if (reg == POWER && (v & 0x10)) {
            request = Request::PowerReset;
            v &= ~0x10;
        }
        if (reg == WATCHDOG) {
            request = (v & 0x40) ? Request::Kick : Request::WatchdogWrite;
            v &= ~0x40;
        }
        if (v != old) {
            registers[reg] = v;
            ++writes;
        }
        break;
    }
    default:
        break;  // bytes after the third are ignored
    }
    data = 0;
}

std::optional<uint32_t> P33::read(uint32_t addr) const {
    if ((addr & ~3u) == CONTROL) return control & ~0x12u;
    if ((addr & ~3u) == DATA) return data;
    return std::nullopt;
}

bool P33::serve(periph::Periph& periph) {
    std::optional<Request> r = request;
    request.reset();
    if (!r) return false;
    if (*r == Request::PowerReset) {
        periph.deadline = 0;
        return true;
    }
    uint8_t wd = registers[WATCHDOG];
    uint64_t old = periph.one_shot;
    if ((wd & 0x10) == 0) {
        periph.one_shot = periph::NEVER;
        return false;
    }
    // A watchdog that is already running keeps its deadline unless it is kicked, so a plain
    // register write does not extend it.
    if (old != periph::NEVER && *r != Request::Kick) return false;
    uint64_t period = watchdog_period(wd, periph.clock ? periph.clock : 1);
    uint64_t at = periph.now > periph::NEVER - period ? periph::NEVER : periph.now + period;
    if (at < old)
        periph.deadline = 0;  // comes sooner: the run loop stops at once
    periph.set_one_shot(at);
    return false;
}

void P33::chip_reset(uint8_t reason, periph::Periph& periph) {
    registers[RESET_REASON] = reason;
    registers[WATCHDOG] = 0;
    periph.one_shot = periph::NEVER;
    control = 0;
    data = 0;
    count = 0;
    op = 0;
    address = 0;
    request.reset();
}

}  // namespace zt9::soc::p33
