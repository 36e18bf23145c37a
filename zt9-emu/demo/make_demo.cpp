// make_demo OUT.bin: writes a small bare image (entry 0x02000000) that paints three colour
// bands and a white square on the LCD over SPI1, starts a 441 Hz square-wave tone on the audio
// output DMA, then waits in a loop.
#include "zt9/testkit/assembler.hpp"
#include "zt9/testkit/tone.hpp"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr unsigned COLUMN_SET = 0x2A, ROW_SET = 0x2B, MEMORY_WRITE = 0x2C, DISPLAY_ON = 0x29;

std::string hex(unsigned v) {
    char b[16];
    std::snprintf(b, sizeof b, "%#x", v);
    return b;
}

// r6: the panel's command/data select; r7: SPI1.
void command(zt9::testkit::Assembler& a, unsigned c) {
    a.line("r1 = 0");
    a.line("[r6+0] = r1");
    a.line("r1 = " + hex(c));
    a.line("[r7+8] = r1");
    a.line("r1 = 0x100");
    a.line("[r6+0] = r1");
}

void data(zt9::testkit::Assembler& a, unsigned b) {
    a.line("r1 = " + hex(b));
    a.line("[r7+8] = r1");
}

// Fills the window x0..x1, y0..y1 with one RGB565 colour.
void fill(zt9::testkit::Assembler& a, unsigned x0, unsigned y0, unsigned x1, unsigned y1, unsigned colour, int n) {
    command(a, COLUMN_SET);
    for (unsigned b : {x0 >> 8, x0 & 0xFF, x1 >> 8, x1 & 0xFF}) data(a, b);
    command(a, ROW_SET);
    for (unsigned b : {y0 >> 8, y0 & 0xFF, y1 >> 8, y1 & 0xFF}) data(a, b);
    command(a, MEMORY_WRITE);
    std::string loop = "fill" + std::to_string(n);
    a.line("r2 = " + std::to_string((x1 - x0 + 1) * (y1 - y0 + 1)));
    a.line("r3 = " + hex(colour >> 8));
    a.line("r4 = " + hex(colour & 0xFF));
    a.label(loop);
    a.line("[r7+8] = r3");
    a.line("[r7+8] = r4");
    a.line("r2 = r2 + -1");
    a.line("if (r2 != 0) goto " + loop);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_demo OUT.bin\n");
        return 2;
    }
    zt9::testkit::Assembler a(0x2000000);
    a.line("r6 = 0x50080");
    a.line("r7 = 0x11D00");
    command(a, DISPLAY_ON);
    fill(a, 0, 0, 239, 79, 0xF800, 0);     // red
    fill(a, 0, 80, 239, 159, 0x07E0, 1);   // green
    fill(a, 0, 160, 239, 239, 0x001F, 2);  // blue
    fill(a, 100, 100, 139, 139, 0xFFFF, 3);
    a.program(zt9::testkit::square_tone(0x200000));
    a.label("done");
    a.line("goto done");
    std::vector<uint8_t> image = a.assemble();
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    if (!out.flush()) {
        std::fprintf(stderr, "make_demo: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
