// A small assembler for tests: instructions written as the maker's disassembler prints them.
//
//   testkit::Assembler a(0x2000000);
//   a.label("loop");
//   a.line("r0 = r0 + -1");
//   a.line("if (r0 != 0) goto loop");
//   a.line("call func");
//   std::vector<uint8_t> image = a.assemble();   // bytes from a.base()
//
// A line is one instruction exactly as isa::disassemble prints it ("r3 = r1 + r2",
// "[--sp] = {rets, r7-r4}", "r1_r0 = d[r0+-4]", "r15 = r15 + r15  #" for a paired first half).
// Numbers may be decimal, negative or 0x hexadecimal wherever the instruction has a number.
// A branch or call target ("goto X", "call X") may be
//   - a label name: the offset to the label, counted from the next instruction;
//   - "@0x2000100": the offset to that absolute address, counted the same way;
//   - a plain number: the raw offset, as the disassembler prints it.
// A label or "@address" in any other number operand stands for the address itself.
//
// Among the forms whose text matches, the assembler takes one whose encoding decodes back to
// the same form and values and, when the line names no label or address, disassembles to the
// line itself; of those, the shortest. Branch forms are chosen again until the layout settles.
// A line ending in ";; <form>" takes that form (its id in the maker's reference, "call.l", or
// the table's row name) and no other: "call func ;; call.xl".
//
// An if-block head ("if (r1 == r2) {") takes its then- and else-part lengths from the lines
// that follow it: the instructions up to a line "} else {" are the then-part, those from there
// up to a line "}" the else-part:
//   a.line("if (r1 == r2) {"); a.line("r3 = 1"); a.line("} else {"); a.line("r3 = 2"); a.line("}");
// A head with no closing line has a then-part of one instruction and no else-part.
// Errors (no form matches, a value no form can encode, an unknown label) throw
// std::runtime_error naming the line.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zt9::testkit {

class Assembler {
public:
    explicit Assembler(uint32_t base = 0x2000000) : base_(base) {}

    // Moves the output address forward to `addr`, filling the gap with zero bytes. Before
    // anything is added, sets the base address instead.
    void org(uint32_t addr);
    // Names the current address.
    void label(std::string name);
    // One instruction.
    void line(std::string_view text);
    // The lines of a program: each one instruction, or a label when it ends in ':'.
    void program(std::span<const std::string> lines);
    // Data, little-endian.
    void word32(uint32_t value);
    void bytes(std::span<const uint8_t> data);
    void bytes(std::initializer_list<uint8_t> data) { bytes(std::span<const uint8_t>(data.begin(), data.size())); }

    // The image from base() to the end of the last item.
    std::vector<uint8_t> assemble();
    // Address of the first byte of the image.
    uint32_t base() const { return base_; }
    // A label's address, once assemble() has run.
    uint32_t address_of(std::string_view label) const;

private:
    enum class Kind : uint8_t { Org, Label, Line, Data, Else, End };
    struct Item {
        Kind kind;
        std::string text;           // label name or instruction text
        std::string form;           // Line: the form it must take, or empty
        std::vector<uint8_t> data;  // Data
        uint32_t addr = 0;          // Org target
    };
    std::vector<Item> items_;
    uint32_t base_;
    std::vector<std::pair<std::string, uint32_t>> labels_;
};

// The image of a program (lines as for Assembler::program) at `base`.
std::vector<uint8_t> assemble(uint32_t base, std::span<const std::string> lines);

}  // namespace zt9::testkit
