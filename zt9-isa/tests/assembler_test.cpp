// The test assembler reads back every text the maker's disassembler printed, places labels,
// data and origins, settles branch lengths, and names the line it cannot assemble.
#include <gtest/gtest.h>

#include "zt9/isa.hpp"
#include "zt9/testkit/assembler.hpp"
#include "zt9/testkit/examples.hpp"

#include <fmt/format.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace zt9;

namespace {
// Builds the little-endian window at an offset. Bytes past the end of the image read as 0, so the
// last instruction can be decoded without padding.
uint64_t window_at(const std::vector<uint8_t>& image, size_t off) {
    uint64_t w = 0;
    for (size_t b = 0; b < 8 && off + b < image.size(); ++b) w |= uint64_t(image[off + b]) << (8 * b);
    return w;
}
}  // namespace

// A round trip from text to bytes and back to text. The encoding may differ from the one in the
// example, as long as it decodes to a form of the same length that prints the same text.
TEST(Assembler, EveryExampleTextAssemblesToAFormPrintingIt) {
    std::vector<std::string> failures;
    for (const testkit::Example& ex : testkit::examples()) {
        std::string why;
        // An exception becomes one more failure text, so a single bad example does not end the
        // run.
        try {
            testkit::Assembler a;
            a.line(ex.text);
            std::vector<uint8_t> image = a.assemble();
            uint64_t w = window_at(image, 0);
            isa::DecodedWin d = isa::decode_win(w, a.base());
            if (!d.row)
                why = fmt::format("{} bytes that decode to nothing", image.size());
            else if (d.row->length != image.size())
                why = fmt::format("{} bytes for {}, a {}-byte form", image.size(), d.row->name, d.row->length);
            else if (isa::disassemble(*d.row, w) != ex.text)
                why = fmt::format("{:#x} ({}) prints \"{}\"", w, d.row->name, isa::disassemble(*d.row, w));
        } catch (const std::runtime_error& e) {
            why = e.what();
        }
        // Only the first 20 failures are kept, to hold the report to a readable size.
        if (!why.empty() && failures.size() < 20) failures.push_back(fmt::format("\"{}\": {}", ex.text, why));
    }
    std::string report;
    for (const std::string& f : failures) report += f + "\n";
    EXPECT_TRUE(failures.empty()) << report;
}

TEST(Assembler, BranchesAndCallsReachTheirLabels) {
    struct Step {
        const char* label;   // defined before the line
        const char* text;    // null: an org to `to`
        const char* target;  // label the last operand must reach; "@" for the address `to`
        bool absolute = false;  // the operand is the address itself, not an offset
        uint32_t to = 0;
    };
    const uint32_t base = 0x2000000;
    const Step steps[] = {
        {"start", "r0 = 10", nullptr},
        {"loop", "r0 = r0 + -1", nullptr},
        {nullptr, "if (r0 != 0) goto loop", "loop"},
        {nullptr, "if (r0 == r1) goto near", "near"},
        {nullptr, "if (r0 == r1) goto far", "far"},
        {nullptr, "call func", "func"},
        {nullptr, "r1 = func", "func", true},
        {"near", "goto loop", "loop"},
        {nullptr, "goto @0x2000002", "@", false, base + 2},
        {nullptr, nullptr, nullptr, false, base + 0x3000},
        {"far", "goto start", "start"},
        {"func", "rts", nullptr},
    };
    testkit::Assembler a(base);
    for (size_t n = 0; n < std::size(steps); ++n) {
        if (!steps[n].text) {
            // The jump to base + 0x3000 puts 12 KiB between the near code and the labels "far" and
            // "func".
            a.org(steps[n].to);
            continue;
        }
        if (steps[n].label) a.label(steps[n].label);
        // Every line gets a label of its own, since its address is known only after assemble() has
        // settled the branch lengths.
        a.label(fmt::format("line{}", n));
        a.line(steps[n].text);
    }
    std::vector<uint8_t> image = a.assemble();
    ASSERT_EQ(a.base(), base);

    unsigned near_len = 0, far_len = 0;
    for (size_t n = 0; n < std::size(steps); ++n) {
        const Step& s = steps[n];
        if (!s.text) continue;
        uint32_t addr = a.address_of(fmt::format("line{}", n));
        uint64_t w = window_at(image, addr - base);
        isa::DecodedWin d = isa::decode_win(w, addr);
        ASSERT_NE(d.row, nullptr) << s.text;
        // Lines must follow each other without a gap or overlap. The check is left out before an
        // org, where the next address is set by hand.
        if (n + 1 < std::size(steps) && steps[n + 1].text) {
            EXPECT_EQ(a.address_of(fmt::format("line{}", n + 1)), addr + d.row->length) << s.text;
        }
        if (!s.target) {
            EXPECT_EQ(isa::disassemble(*d.row, w), s.text);
            continue;
        }
        uint32_t want = s.target[0] == '@' ? s.to : a.address_of(s.target);
        int64_t operand = d.row->slots.back().value(w);
        // Offsets count from the end of the instruction: a 2-byte branch at 0x2000004 that goes to
        // 0x2000000 holds -6. "r1 = func" holds the address itself, so nothing is added.
        int64_t reached = s.absolute ? operand : operand + addr + d.row->length;
        EXPECT_EQ(reached, want) << s.text << " as " << d.row->name;
        if (std::string_view(s.text) == "if (r0 == r1) goto near") near_len = d.row->length;
        if (std::string_view(s.text) == "if (r0 == r1) goto far") far_len = d.row->length;
    }
    // The far branch needs the wide offset field the near one can do without.
    EXPECT_LT(near_len, far_len);
}

TEST(Assembler, ANamedFormIsTheOneTaken) {
    struct Case {
        const char* text;
        const char* form;  // reference id or row name; its row must be the one encoded
    };
    // The same text is paired with several forms, so the name after ";;" has to decide the
    // encoding, not the assembler's own choice.
    const Case cases[] = {
        {"call func", "call.s"}, {"call func", "call.l"}, {"call func", "call.xl"},
        {"if (r1 == r2) goto func", "beq.rr"}, {"if (r1 == r2) goto func", "beq.rr.l"},
    };
    for (const Case& c : cases) {
        testkit::Assembler a(0x2000000);
        a.line(fmt::format("{} ;; {}", c.text, c.form));
        a.label("func");
        a.line("rts");
        std::vector<uint8_t> image = a.assemble();
        isa::DecodedWin d = isa::decode_win(window_at(image, 0), 0x2000000);
        ASSERT_NE(d.row, nullptr) << c.form;
        EXPECT_TRUE(d.row->ref_id == c.form || d.row->name == c.form) << c.form << " gave " << d.row->ref_id;
        // The label must move with the length of the form that was asked for, as "func" stands
        // directly behind it.
        EXPECT_EQ(a.address_of("func"), 0x2000000u + d.row->length) << c.form;
        EXPECT_EQ(d.row->slots.back().value(d.window), 0) << c.form;  // the offset to the next line
    }
    // The first line names a form that does not fit its text, the second a form that does not
    // exist. "func" is defined, so a missing label cannot be the cause. The error has to come from
    // assemble(): line() stands outside the expectation.
    for (const char* wrong : {"r1 = r2 ;; call.l", "call func ;; no.such.form"}) {
        testkit::Assembler a;
        a.line(wrong);
        a.label("func");
        EXPECT_THROW(a.assemble(), std::runtime_error) << wrong;
    }
}

TEST(Assembler, IfBlocksTakeTheirPartLengthsFromTheirLines) {
    struct Case {
        std::vector<std::string> lines;
        int64_t then_n, else_n;
    };
    // The counts are instructions, not bytes or lines. Loading 0x12345678 counts as one like its
    // neighbours, and the label "x:" inside an else-part adds nothing, so that part has 3.
    const Case cases[] = {
        {{"if (r1 == r2) {", "r3 = 1", "}"}, 1, 0},
        {{"if (r1 == r2) {", "r3 = 1", "r4 = 0x12345678", "r5 = 1", "r6 = 1", "} else {", "r3 = 2", "}"}, 4, 1},
        {{"ifs (r1 < 5) {", "r3 = 1", "} else {", "r3 = 2", "x:", "r4 = 2", "r5 = 2", "}"}, 1, 3},
        {{"iff (r1 u< r2) {", "r3 = 1", "r4 = 1", "}"}, 2, 0},
        {{"if (r1 == r2) {", "r3 = 1"}, 1, 0},  // no closing line: the plain encoding
    };
    for (const Case& c : cases) {
        testkit::Assembler a(0x2000000);
        a.program(c.lines);
        std::vector<uint8_t> image = a.assemble();
        uint64_t w = window_at(image, 0);
        isa::DecodedWin d = isa::decode_win(w, 0x2000000);
        ASSERT_NE(d.row, nullptr) << c.lines[0];
        // Both count slots must be there before they are indexed below: block[0] is the then-part,
        // block[1] the else-part.
        ASSERT_EQ(d.row->block.size(), 2u) << c.lines[0];
        // The printed head shows no counts, so they have to be read from the block slots.
        EXPECT_EQ(isa::disassemble(*d.row, w), c.lines[0]);
        EXPECT_EQ(d.row->block[0].value(w), c.then_n) << c.lines[0];
        EXPECT_EQ(d.row->block[1].value(w), c.else_n) << c.lines[0];
    }
    // Four instructions in a then-part and three in an else-part are accepted above; here five and
    // four are refused. The last two entries are a closing brace with no open block and a second
    // else.
    const std::vector<std::vector<std::string>> bad = {
        {"if (r1 == r2) {", "}"},  // an empty then-part
        {"if (r1 == r2) {", "r1 = 1", "r1 = 1", "r1 = 1", "r1 = 1", "r1 = 1", "}"},
        {"if (r1 == r2) {", "r1 = 1", "} else {", "r1 = 1", "r1 = 1", "r1 = 1", "r1 = 1", "}"},
        {"r1 = 1", "}"},
        {"if (r1 == r2) {", "r1 = 1", "} else {", "r1 = 1", "} else {", "}"},
    };
    for (const auto& lines : bad) {
        testkit::Assembler a;
        a.program(lines);
        // Structural errors are expected from assemble() as well, so program() has to take these
        // lines without throwing.
        EXPECT_THROW(a.assemble(), std::runtime_error) << lines[0] << " .. " << lines.back();
    }
}

TEST(Assembler, DataAndOriginsLandWhereTheySay) {
    testkit::Assembler a(0x1234);
    // The start address 0x1234 gives way to the org because no byte has been placed, and base()
    // reports 0x1000 afterwards.
    a.org(0x1000);  // nothing placed yet: the image starts here
    a.bytes({1, 2, 3});
    a.label("gap");
    // Three bytes end at 0x1003, so this org leaves five bytes, which the image holds as zeros.
    // "gap" was set before the org and keeps 0x1003.
    a.org(0x1008);
    a.label("word");
    a.word32(0xA1B2C3D4);
    std::vector<uint8_t> image = a.assemble();
    EXPECT_EQ(a.base(), 0x1000u);
    EXPECT_EQ(image, (std::vector<uint8_t>{1, 2, 3, 0, 0, 0, 0, 0, 0xD4, 0xC3, 0xB2, 0xA1}));
    EXPECT_EQ(a.address_of("gap"), 0x1003u);
    EXPECT_EQ(a.address_of("word"), 0x1008u);
}

TEST(Assembler, ErrorsNameTheLine) {
    struct Case {
        std::vector<std::string> lines;
        const char* reason;
    };
    // The reasons keep apart a text that fits no syntax and one that fits but has a bad value:
    // "r16 = r0" is "out of range", not "no instruction".
    const Case cases[] = {
        {{"r0 = r1 ^^ r2"}, "no instruction"},
        {{"goto nowhere"}, "unknown label"},
        {{"r16 = r0"}, "out of range"},
        {{"r1_r2 = d[r0+-4]"}, "no instruction"},  // not a register pair
        {{"here:", "here:"}, "defined twice"},
    };
    for (const Case& c : cases) {
        testkit::Assembler a;
        for (const std::string& l : c.lines) {
            // Entries ending in a colon go to label() without the colon, the rest to line().
            if (l.ends_with(':'))
                a.label(l.substr(0, l.size() - 1));
            else
                a.line(l);
        }
        try {
            a.assemble();
            // Reached only if nothing was thrown; without it a faulty line that assembles would
            // pass unnoticed.
            ADD_FAILURE() << c.lines.front() << " assembled";
        } catch (const std::runtime_error& e) {
            std::string what = e.what();
            EXPECT_NE(what.find(c.reason), std::string::npos) << what;
            // A label case has to be named without its colon, so "here:" is looked for as "here";
            // for the others the full source line must appear in the message.
            std::string named = c.lines.front().ends_with(':') ? c.lines.front().substr(0, c.lines.front().size() - 1)
                                                               : c.lines.front();
            EXPECT_NE(what.find(named), std::string::npos) << what;
        }
    }
}
