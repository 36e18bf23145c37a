// make_alu_loop OUT.bin: writes a bare image (entry 0x02000000) that runs a tight loop of
// register arithmetic, logic and shifts for ever: what `zt9-emu --bin OUT.bin --steps N` is
// timed on.
#include "zt9/testkit/assembler.hpp"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_alu_loop OUT.bin\n");
        return 2;
    }
    zt9::testkit::Assembler a(0x2000000);
    a.program(std::vector<std::string>{
        "r1 = 0x1234",
        "r3 = 5",
        "loop:",
        "r0 = r0 + 1",
        "r1 = r1 ^ r0",
        "r2 = r2 + r1",
        "r4 = r2 << r3",
        "r5 = r5 - r4",
        "r6 = r6 | r5",
        "r7 = r7 & r6",
        "r2 = r2 >> 1",
        "goto loop",
    });
    // Room after the code, so that every instruction of the loop can be read in full.
    a.bytes(std::vector<uint8_t>(64, 0));
    std::vector<uint8_t> image = a.assemble();
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    if (!out.flush()) {
        std::fprintf(stderr, "make_alu_loop: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
