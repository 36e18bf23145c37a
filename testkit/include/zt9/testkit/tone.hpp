// A bare-metal program fragment that starts a square-wave tone on the chip's audio output DMA:
// two halves of 100 stereo frames at 0x1C30000, each one period (50 frames high, 50 low), so the
// tone is 24 MHz / 544 / 100 = 441.2 Hz. `level` is the 32-bit DMA word of the high half (the
// output keeps bits 8..23); the low half is its negative. Uses r0..r4.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zt9::testkit {

inline std::vector<std::string> square_tone(uint32_t level) {
    auto hex = [](uint32_t v) {
        char b[16];
        std::snprintf(b, sizeof b, "%#x", v);
        return std::string(b);
    };
    return {"r0 = 0x1C30000", "r4 = 2",
            "tone_half:", "r2 = 100", "r1 = " + hex(level),
            "tone_high:", "[r0+0] = r1", "r0 = r0 + 4", "r2 = r2 + -1", "if (r2 != 0) goto tone_high",
            "r2 = 100", "r1 = " + hex(0u - level),
            "tone_low:", "[r0+0] = r1", "r0 = r0 + 4", "r2 = r2 + -1", "if (r2 != 0) goto tone_low",
            "r4 = r4 + -1", "if (r4 != 0) goto tone_half",
            "r0 = 0x1C30000", "r3 = 0x12E00", "[r3+0x1C] = r0", "r1 = 200", "[r3+0x20] = r1", "r1 = 0x800",
            "[r3+0] = r1"};
}

}  // namespace zt9::testkit
