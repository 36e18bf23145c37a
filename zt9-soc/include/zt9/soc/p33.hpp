// The chip's power and watchdog block, reached through the P33 port.
//
// `P33` is a byte-wide file of 2048 registers behind a two-register serial
// protocol: the firmware puts a byte in the data register (0x13E0C) and sends
// it with a control write (0x13E08). A transaction is three bytes (operation,
// address, value); the operation's bit 7 makes it a read, its bits 5-6 choose
// how the value combines with the register (set, OR, AND, XOR).
//
// Two registers matter to the emulator: 0x80 (bit 4 watchdog on, bits 0-3 its
// period, bit 6 a kick, never stored) and 0xA0 (bit 4 a power reset, never
// stored). A write of either leaves a request that the SoC takes with `serve`:
// the watchdog is the peripheral block's one-shot deadline, and a power reset
// is the SoC's chip reset with reason "PR_PWR".
#pragma once

#include "zt9/soc/periph.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace zt9::soc::p33 {

// What the last write asks of the SoC.
enum class Request : uint8_t {
    WatchdogWrite = 0,  // register 0x80 written
    Kick = 1,           // register 0x80 written with bit 6
    PowerReset = 2,     // register 0xA0 written with bit 4
};

inline constexpr uint32_t CONTROL = 0x13E08;
inline constexpr uint32_t DATA = 0x13E0C;
inline constexpr uint16_t WATCHDOG = 0x80;
inline constexpr uint16_t POWER = 0xA0;
inline constexpr uint16_t RESET_REASON = 0x12;

// Reason bytes of a chip reset, as the SoC records them.
inline constexpr uint8_t REASON_WATCHDOG = 4;
inline constexpr uint8_t REASON_POWER = 0x40;

// The watchdog period of register 0x80 in units of a clock of `clock` per
// second: 2^n ms for n = bits 0-3 below 10, else 2^(n-10) s; at least 1.
uint64_t watchdog_period(uint8_t reg, uint64_t clock);

class P33 {
public:
    std::array<uint8_t, 2048> registers{};
    uint32_t control = 0;   // last value written to 0x13E08
    uint32_t data = 0;      // 0x13E0C: the byte to send, or the byte read back
    uint8_t count = 0;      // bytes of the current transaction (saturates at 255)
    uint8_t op = 0;         // the transaction's first byte
    uint16_t address = 0;   // the transaction's register address
    std::optional<Request> request;
    uint64_t writes = 0;    // register changes

    // A write of the control register (0x13E08) or of the data register
    // (0x13E0C-0x13E0F).
    void write(uint32_t addr, uint32_t value);
    // The port's registers as the CPU reads them: 0x13E08 the control word
    // with bits 1 and 4 clear, 0x13E0C the data word; nothing elsewhere.
    std::optional<uint32_t> read(uint32_t addr) const;

    // Takes the request of the last write (it becomes none) and acts on the
    // watchdog: with bit 4 of register 0x80 set the periph's one-shot deadline
    // becomes now + the period when it was not running or on a kick; with bit
    // 4 clear it stops. A deadline that comes earlier than the one it replaces
    // drops the periph's cached next-event time. Returns true for a power
    // reset (the SoC then makes a chip reset pending with reason "PR_PWR";
    // the cached next-event time is dropped here).
    bool serve(periph::Periph& periph);

    // A chip reset with that reason: the reason goes to register 0x12, the
    // watchdog is switched off (register 0x80 and the one-shot deadline) and
    // the port forgets its transaction. The other registers stay.
    void chip_reset(uint8_t reason, periph::Periph& periph);
};

}  // namespace zt9::soc::p33
