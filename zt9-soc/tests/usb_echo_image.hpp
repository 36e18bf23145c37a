// A bare-metal USB MIDI device for tests: the firmware on cpu0 answers the host's standard
// requests through the controller's registers (product "ZT-9 test", 1234:00ab) and echoes every
// USB-MIDI packet it receives back to the host. Polls; needs a stack.
#pragma once

#include "machine_fixture.hpp"
#include "usb_fake.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zt9::soc::test::usb_echo {

using usb::test::Bytes;

inline constexpr uint32_t EP0_BUF = 0x1C10000;
inline constexpr uint32_t EP1_IN = 0x1C10100;
inline constexpr uint32_t EP2_OUT = 0x1C10200;
inline constexpr uint32_t CONFIGURED = DATA;       // the configuration value the host set
inline constexpr uint32_t ECHOED = DATA + 4;       // MIDI packets echoed
inline constexpr uint32_t IRQS = DATA + 8;         // event interrupts taken

inline const Bytes DEVICE = usb::test::device_descriptor(0x1234, 0x00AB, 2);
inline const Bytes CONFIG = usb::test::configuration(usb::test::midi_interface());
inline const Bytes LANGS = {4, 3, 0x09, 0x04};
inline const Bytes PRODUCT = usb::test::string_descriptor("ZT-9 test");

// The descriptor at `label` of `n` bytes: r4 = its address, r3 = its length.
inline std::vector<std::string> pick(const char* label, std::size_t n) {
    return {fmt::format("r4 = {}", label), fmt::format("r3 = {}", n), "goto send"};
}

// The firmware: polls the controller (r9 = 0x11800), r5 = the endpoint 0 buffer.
// sie_rd: register r1 -> r0. sie_wr: register r1 <- r0. Both use r2, r3, r8.
inline std::vector<std::string> firmware() {
    std::vector<std::string> p = {
        "r9 = 0x11800",
        fmt::format("r5 = {:#x}", EP0_BUF),
        "[r9+0x18] = r5",
        fmt::format("r1 = {:#x}", EP1_IN),
        "[r9+0x1C] = r1",
        fmt::format("r1 = {:#x}", EP2_OUT),
        "[r9+0x28] = r1",
        "r1 = 0x805",  // bus on, controller on, event interrupt
        "[r9+0] = r1",
        "r1 = 9",  // OUT-side enables: endpoint 2
        "r0 = 4",
        "call sie_wr",
        "r1 = 7",  // IN-side enable of endpoint 0
        "r0 = 1",
        "call sie_wr",
        "r7 = 0x51000",  // the pull-up
        "r1 = 0x40",
        "[r7+0] = r1",
        "loop:",
        "r1 = 4",  // OUT-side flags
        "call sie_rd",
        "r2 = r0 & 4",
        "if (r2 == 0) goto ep0",
        "goto midi",
        "ep0:",
        "r1 = 0x0E",
        "r0 = 0",
        "call sie_wr",
        "r1 = 0x11",
        "call sie_rd",
        "r2 = r0 & 1",
        "if (r2 == 0) goto loop",
        "r6 = b[r5+1] (u)",
        "if (r6 == 6) goto get_desc",
        "if (r6 == 5) goto set_addr",
        "if (r6 == 9) goto set_config",
        "stall:",
        "r1 = 0x11",
        "r0 = 0x60",
        "call sie_wr",
        "goto loop",
        "get_desc:",
        "r6 = b[r5+3] (u)",
        "if (r6 == 1) goto want_device",
        "if (r6 == 2) goto want_config",
        "if (r6 != 3) goto stall",
        "r6 = b[r5+2] (u)",
        "if (r6 == 0) goto want_langs",
        "if (r6 == 2) goto want_product",
        "goto stall",
        "want_device:",
    };
    auto add = [&p](std::vector<std::string> more) { p.insert(p.end(), more.begin(), more.end()); };
    add(pick("device", DEVICE.size()));
    p.push_back("want_config:");
    add(pick("config", CONFIG.size()));
    p.push_back("want_langs:");
    add(pick("langs", LANGS.size()));
    p.push_back("want_product:");
    add(pick("product", PRODUCT.size()));
    add({
        // No more than the SETUP asks (every descriptor fits one packet).
        "send:",
        "r6 = b[r5+6] (u)",
        "if (r3 <= r6) goto fits",
        "r3 = r6",
        "fits:",
        "[r9+8] = r3",
        "r6 = r5",
        "copy:",
        "if (r3 == 0) goto copied",
        "r0 = b[r4+0] (u)",
        "b[r6+0] = r0",
        "r4 = r4 + 1",
        "r6 = r6 + 1",
        "r3 = r3 + -1",
        "goto copy",
        "copied:",
        "r1 = 0x11",
        "r0 = 0x4A",  // received off, send-ready, data end
        "call sie_wr",
        "goto loop",
        // The new address counts once the status stage is over: the host's
        // next endpoint 0 event.
        "set_addr:",
        "r6 = b[r5+2] (u)",
        "r1 = 0x11",
        "r0 = 0x48",
        "call sie_wr",
        "r1 = 2",
        "call sie_rd",
        "status:",
        "r1 = 2",
        "call sie_rd",
        "r2 = r0 & 1",
        "if (r2 == 0) goto status",
        "r1 = 0",
        "r0 = r6",
        "call sie_wr",
        "goto loop",
        "set_config:",
        "r6 = b[r5+2] (u)",
        fmt::format("r7 = {:#x}", CONFIGURED),
        "[r7+0] = r6",
        "r1 = 0x11",
        "r0 = 0x48",
        "call sie_wr",
        "goto loop",
        // A packet on endpoint 2 goes back out on endpoint 1.
        "midi:",
        "r1 = 0x0E",
        "r0 = 2",
        "call sie_wr",
        "r1 = 0x16",
        "call sie_rd",
        "r3 = r0",
        "[r9+0x0C] = r3",
        fmt::format("r4 = {:#x}", EP2_OUT),
        fmt::format("r6 = {:#x}", EP1_IN),
        "echo:",
        "if (r3 == 0) goto echoed",
        "r0 = b[r4+0] (u)",
        "b[r6+0] = r0",
        "r4 = r4 + 1",
        "r6 = r6 + 1",
        "r3 = r3 + -1",
        "goto echo",
        "echoed:",
        "r1 = 0x14",
        "r0 = 0",
        "call sie_wr",
        "r1 = 0x0E",
        "r0 = 1",
        "call sie_wr",
        "r1 = 0x11",
        "r0 = 1",
        "call sie_wr",
        fmt::format("r7 = {:#x}", ECHOED),
        "r6 = [r7+0]",
        "r6 = r6 + 1",
        "[r7+0] = r6",
        "goto loop",
        // SIE accesses: start, then poll the completion bit.
        "sie_rd:",
        "r2 = r1 << 8",
        "r8 = 0x4000",
        "r2 = r2 | r8",
        "[r9+4] = r2",
        "rd_wait:",
        "r2 = [r9+4]",
        "r8 = 0x8000",
        "r3 = r2 & r8",
        "if (r3 == 0) goto rd_wait",
        "r0 = r2 & 0xFF",
        "rts",
        "sie_wr:",
        "r2 = r1 << 8",
        "r2 = r2 | r0",
        "[r9+4] = r2",
        "wr_wait:",
        "r2 = [r9+4]",
        "r8 = 0x8000",
        "r3 = r2 & r8",
        "if (r3 == 0) goto wr_wait",
        "rts",
    });
    return p;
}

// The firmware with its descriptor tables behind the code; `prefix` runs first (a program that is
// not booted with a stack sets one there).
inline Program image(const std::vector<std::string>& prefix = {}) {
    testkit::Assembler a(CODE);
    std::vector<std::string> lines = prefix;
    auto f = firmware();
    lines.insert(lines.end(), f.begin(), f.end());
    a.program(lines);
    for (auto [label, bytes] : {std::pair{"device", &DEVICE}, {"config", &CONFIG}, {"langs", &LANGS},
                                {"product", &PRODUCT}}) {
        a.label(label);
        a.bytes(*bytes);
    }
    Program p({"nop"});
    p.assembler = a;
    p.bytes = p.assembler.assemble();
    p.bytes.resize(p.bytes.size() + 0x1000, 0);
    return p;
}

}  // namespace zt9::soc::test::usb_echo
