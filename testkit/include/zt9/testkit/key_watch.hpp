// A bare-metal program that watches the key matrix with every row line active: it turns the LCD
// red while no key is down and green while one is, so that a test sees a key press reach the
// firmware on the screen. Position independent (the assembler resolves its labels); runs forever.
#pragma once

#include <string>
#include <vector>

namespace zt9::testkit {

inline std::vector<std::string> key_watch_program() {
    return {
        "r6 = 0x50080", "r7 = 0x11D00", "r5 = 0x50000",
        "r1 = 0", "[r6+0] = r1", "r1 = 0x29", "[r7+8] = r1", "r1 = 0x100", "[r6+0] = r1",
        // Sixteen zeros through the row shift register, then latched.
        "r1 = 0", "[r5+0] = r1", "r2 = 16",
        "shift:", "r1 = 8", "[r5+0] = r1", "r1 = 0", "[r5+0] = r1", "r2 = r2 + -1", "if (r2 != 0) goto shift",
        "r1 = 2", "[r5+0] = r1", "r1 = 0", "[r5+0] = r1",
        "r0 = 1",
        "poll:", "r1 = [r5+4]", "r3 = 0x1E0", "r1 &= r3", "if (r1 == r0) goto poll",
        "r0 = r1",
        "r3 = 0xf8", "r4 = 0", "r2 = 0x1E0", "if (r1 == r2) goto paint",
        "r3 = 0x07", "r4 = 0xe0",
        "paint:", "r1 = 0", "[r6+0] = r1", "r1 = 0x2c", "[r7+8] = r1", "r1 = 0x100", "[r6+0] = r1",
        "r2 = 57600",
        "fill:", "[r7+8] = r3", "[r7+8] = r4", "r2 = r2 + -1", "if (r2 != 0) goto fill",
        "goto poll"};
}

}  // namespace zt9::testkit
