/*
 * Checks the routines that write default voices, DX7 voice banks and KPX-37 trim records into a
 * flash image. The tests build the image as a byte vector, mostly filled with 0xFF for erased
 * flash, run one routine on it and compare the bytes inside and outside the target ranges. A voice
 * area is a base offset plus a UsrLayout, which places a block of 128 voices of 128 bytes and an
 * extension block with one record per voice. A refused call must leave the image exactly as it
 * was, so failure cases compare the whole image too.
 */
#include "zt9/soc/usr.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace zt9::soc::fwsc {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t MIB = 0x100000;
// An offset into the image, not a chip address; the offsets in the layout are added to it.
constexpr uint64_t BASE = 0x80000;

// The name is the last 10 bytes of a packed 128-byte voice, positions 118 to 127. The span must
// hold at least 118 bytes.
std::string name_of(std::span<const uint8_t> voice) { return std::string(voice.begin() + 118, voice.end()); }

// Does no bounds check: from + len must lie within the vector.
Bytes slice(const Bytes& b, uint64_t from, uint64_t len) {
    return Bytes(b.begin() + std::ptrdiff_t(from), b.begin() + std::ptrdiff_t(from + len));
}

// A bank of 32 voices whose bytes tell voice and position apart.
Bytes voice_data() {
    // Voice 2, position 5 holds 2 * 3 + 5 = 11. The largest value is 31 * 3 + 127 = 220, so no
    // voice byte can be mistaken for erased flash.
    Bytes v(4096);
    for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t((i / 128) * 3 + i % 128);
    return v;
}
// Wraps the voices in a 6-byte header and a 2-byte tail, so 4096 bytes become 4104. The header's
// last two bytes are the byte count in 7-bit digits: 0x20 * 128 + 0 = 4096.
Bytes sysex(const Bytes& voices) {
    Bytes b(6 + voices.size() + 2);
    const uint8_t head[] = {0xF0, 0x43, 0x00, 0x09, 0x20, 0x00};
    std::copy(std::begin(head), std::end(head), b.begin());
    std::copy(voices.begin(), voices.end(), b.begin() + 6);
    b[b.size() - 2] = 0x5A;  // checksum: not checked
    b[b.size() - 1] = 0xF7;
    return b;
}

// ------------------------------------------------------------------ default voices

TEST(UsrDefaults, FillAnErasedArea) {
    for (const UsrLayout& layout : {USR_ZT9, USR_KPX37}) {
        Bytes flash(MIB, 0xFF);
        ASSERT_TRUE(usr_fill_defaults(flash, BASE, layout));
        const uint64_t voices = BASE + layout.voices_at;
        const uint64_t ext = BASE + layout.ext_at;
        // The extension block is one record per voice plus the layout's extra bytes at its end;
        // for the ZT-9 the records take 128 * 59 = 7552 bytes.
        const uint64_t ext_len = 128 * layout.ext_per_voice + layout.ext_extra;
        const std::string names[] = {"EMU E.PNO ", "EMU BASS  ", "EMU BELL  ", "EMU BRASS ",
                                     "EMU PAD   ", "EMU CLAV  ", "EMU MARIMB", "EMU ORGAN "};
        for (uint64_t s = 0; s < 128; ++s) {
            const Bytes v = slice(flash, voices + 128 * s, 128);
            // Only the first eight slots have voices of their own, and the other 120 share one
            // name. Names are padded with spaces to 10 characters, which the comparison includes.
            EXPECT_EQ(name_of(v), s < 8 ? names[s] : "INIT VOICE") << s;
            EXPECT_TRUE(std::equal(v.begin(), v.end(), default_voice(s).begin())) << s;
        }
        // Extension bytes are set to 0, not left erased.
        EXPECT_EQ(slice(flash, ext, ext_len), Bytes(ext_len, 0));
        // Nothing outside the two blocks changes.
        for (uint64_t i = 0; i < flash.size(); ++i) {
            if ((i >= voices && i < voices + 128 * 128) || (i >= ext && i < ext + ext_len)) continue;
            ASSERT_EQ(flash[i], 0xFF) << std::hex << i;
        }
    }
}

TEST(UsrDefaults, FirstVoiceBytes) {
    // "EMU E.PNO" as the maker lists it.
    const Bytes epno = {
        0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x00, 0x27, 0x00, 0x00, 0x00, 0x38, 0x00, 0x00, 0x02,
        0x00, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x00, 0x27, 0x00, 0x00, 0x00, 0x38, 0x00, 0x00,
        0x02, 0x00, 0x5E, 0x28, 0x1E, 0x46, 0x63, 0x3C, 0x00, 0x00, 0x27, 0x00, 0x00, 0x00, 0x28, 0x08,
        0x4C, 0x02, 0x00, 0x5F, 0x1E, 0x18, 0x41, 0x63, 0x4E, 0x00, 0x00, 0x27, 0x00, 0x00, 0x00, 0x48,
        0x08, 0x5C, 0x02, 0x00, 0x63, 0x3C, 0x28, 0x46, 0x63, 0x00, 0x00, 0x00, 0x27, 0x00, 0x00, 0x00,
        0x38, 0x0C, 0x3A, 0x1C, 0x00, 0x60, 0x1C, 0x16, 0x41, 0x63, 0x50, 0x00, 0x00, 0x27, 0x00, 0x00,
        0x00, 0x38, 0x08, 0x63, 0x02, 0x00, 0x63, 0x63, 0x63, 0x63, 0x32, 0x32, 0x32, 0x32, 0x04, 0x08,
        0x23, 0x00, 0x00, 0x00, 0x30, 0x18, 0x45, 0x4D, 0x55, 0x20, 0x45, 0x2E, 0x50, 0x4E, 0x4F, 0x20};
    auto v = default_voice(0);
    // Copied into a Bytes value so that both sides of the comparison have the same type.
    EXPECT_EQ(Bytes(v.begin(), v.end()), epno);
}

TEST(UsrDefaults, LeftAloneUnlessErasedAndInside) {
    struct Case {
        const char* what;
        uint64_t size;
        uint64_t base;
        int64_t used_byte;  // offset from the voice block of a byte that is not 0xFF, or -1
    };
    const uint64_t zt9_end = 0x10000 + 128 * 59;  // the ZT-9 extension block ends last
    // A single used byte anywhere in the voice block, up to its last at 0x3FFF, stops the fill. In
    // the wrapping case base + 0x4000 overflows to 0x3EFF, which would look like a valid offset,
    // so a bounds check on the plain sum would let it through.
    const Case cases[] = {
        {"one voice byte in use", MIB, BASE, 0x2345},
        {"last voice byte in use", MIB, BASE, 0x3FFF},
        {"base past the image", MIB, MIB + 1, -1},
        {"base wraps", MIB, UINT64_MAX - 0x100, -1},
        {"extension block one byte past the image", BASE + zt9_end - 1, BASE, -1},
    };
    for (const Case& c : cases) {
        Bytes flash(c.size, 0xFF);
        // 0x4000 is where the ZT-9 layout starts its voice block. The cases with a base outside
        // the image use -1 and so never index the vector here.
        if (c.used_byte >= 0) flash[c.base + 0x4000 + uint64_t(c.used_byte)] = 0x12;
        const Bytes before = flash;
        EXPECT_FALSE(usr_fill_defaults(flash, c.base, USR_ZT9)) << c.what;
        EXPECT_TRUE(flash == before) << c.what;
    }
    // The smallest image that holds the whole ZT-9 area; one byte less is refused in the table
    // above.
    Bytes exact(BASE + zt9_end, 0xFF);
    EXPECT_TRUE(usr_fill_defaults(exact, BASE, USR_ZT9));
    Bytes kpx(BASE + 0x4000 + 128 * 163 + 128 - 1, 0xFF);  // KPX-37: the extra bytes count
    EXPECT_FALSE(usr_fill_defaults(kpx, BASE, USR_KPX37));
}

// ------------------------------------------------------------------ DX7 banks

TEST(UsrBank, Formats) {
    const Bytes voices = voice_data();
    const char* refused = "not a DX7 32-voice bank (4104-byte sysex or 4096 bytes)";
    Bytes longer = sysex(voices);
    longer.push_back(0xF0);
    Bytes bad_maker = sysex(voices);
    bad_maker[1] = 0x41;
    Bytes bad_format = sysex(voices);
    bad_format[3] = 0x00;
    Bytes bad_start = sysex(voices);
    bad_start[0] = 0x00;
    Bytes loose = sysex(voices);  // byte count, checksum and end byte are not looked at
    loose[2] = 0x7F, loose[4] = 0, loose[5] = 0, loose[4102] = 0, loose[4103] = 0;

    struct Case {
        const char* what;
        Bytes bank;
        bool loads;
    };
    // The two forms have different length rules. A sysex bank may run past 4104 bytes and the rest
    // is ignored, but plain voice data must be exactly 4096 bytes, so 4095 and 4097 are both
    // refused.
    const Case cases[] = {
        {"4104-byte sysex", sysex(voices), true},
        {"4096 bytes of voice data", voices, true},
        {"4105-byte sysex", longer, true},
        {"loose sysex fields", loose, true},
        {"4100 bytes", Bytes(4100, 0), false},
        {"4095 bytes", Bytes(voices.begin(), voices.end() - 1), false},
        {"4097 bytes", [&] { Bytes b = voices; b.push_back(0); return b; }(), false},
        {"empty", {}, false},
        {"another maker", bad_maker, false},
        {"another format", bad_format, false},
        {"no sysex start", bad_start, false},
    };
    for (const Case& c : cases) {
        // A fresh image for each case, so that a refused bank can be checked against a fully
        // erased one.
        Bytes flash(MIB, 0xFF);
        auto r = usr_load_syx(flash, BASE, USR_ZT9, c.bank, 0);
        if (c.loads) {
            ASSERT_TRUE(r) << c.what << ": " << r.error();
            // The result is the number of voices written. The byte right after the 32nd voice must
            // still be erased.
            EXPECT_EQ(*r, 32u) << c.what;
            EXPECT_EQ(slice(flash, BASE + 0x4000, 4096), voices) << c.what;
            EXPECT_EQ(flash[BASE + 0x4000 + 4096], 0xFF) << c.what;
        } else {
            ASSERT_FALSE(r) << c.what;
            EXPECT_EQ(r.error(), refused) << c.what;
            EXPECT_EQ(flash, Bytes(MIB, 0xFF)) << c.what;
        }
    }
}

TEST(UsrBank, SlotsAndExtensionRecords) {
    const Bytes voices = voice_data();
    struct Case {
        uint64_t slot;
        uint64_t loaded;
    };
    // The count is what fits between the slot and the end of the 128: slot 100 takes 28 voices and
    // slot 127 takes one. A slot of 128 or more loads nothing, but that is a success with count 0,
    // not an error.
    const Case cases[] = {{0, 32}, {5, 32}, {96, 32}, {100, 28}, {127, 1}, {128, 0}, {1000, 0}, {UINT64_MAX, 0}};
    for (const UsrLayout& layout : {USR_ZT9, USR_KPX37}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "slot " << c.slot << " ext " << layout.ext_per_voice);
            Bytes flash(MIB, 0xFF);
            const uint64_t ext = BASE + layout.ext_at;
            const uint64_t ext_len = 128 * layout.ext_per_voice + layout.ext_extra;
            // Every third byte gets a value from 0 to 254, never 0xFF, so used and erased bytes
            // alternate within the records and the two can be told apart below.
            for (uint64_t i = 0; i < ext_len; i += 3) flash[ext + i] = uint8_t(i % 0xFF);  // some bytes in use
            const Bytes before = flash;

            auto r = usr_load_syx(flash, BASE, layout, voices, c.slot);
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(*r, c.loaded);
            // Slots past the end are clamped to 128 before multiplying; UINT64_MAX * 128 would
            // wrap and give a meaningless range.
            const uint64_t first = std::min<uint64_t>(c.slot, 128);
            const uint64_t to = BASE + layout.voices_at + first * 128;
            EXPECT_EQ(slice(flash, to, c.loaded * 128), slice(voices, 0, c.loaded * 128));
            const uint64_t e_from = ext + first * layout.ext_per_voice;
            const uint64_t e_to = e_from + c.loaded * layout.ext_per_voice;
            for (uint64_t i = 0; i < flash.size(); ++i) {
                if (i >= to && i < to + c.loaded * 128) continue;
                // Within the records of the loaded voices, bytes that are still erased become 0
                // and used bytes keep their value. For slot 5 on the ZT-9 that is offsets 295 to
                // 2182 of the extension block. Outside them the old byte must remain.
                const uint8_t want = i >= e_from && i < e_to && before[i] == 0xFF ? 0 : before[i];
                ASSERT_EQ(flash[i], want) << std::hex << "at " << i;
            }
        }
    }
}

TEST(UsrBank, AreaPastTheFlash) {
    const Bytes voices = voice_data();
    const char* past = "USR area past the flash";
    struct Case {
        const char* what;
        UsrLayout layout;
        uint64_t size;
        uint64_t base;
        uint64_t slot;
        const char* error;  // null: loads
    };
    const uint64_t zt9_ext_end = 0x10000 + 128 * 59;
    // The 32 records written end at 32 * 59 = 1888, below the voices at 0x1000, so the voice block
    // alone decides whether the load fits.
    const UsrLayout ext_first{0x1000, 0, 59, 0};  // voice block after the extension block
    // The bounds follow what is written, not the whole area: 32 voices from slot 0 need only 32
    // extension records. Slot 100 reaches the last record, so there the full block must fit.
    // Loading nothing is still checked: at slot 128 the empty record range would start at 0x8000 +
    // 0x11D80 = 0x19D80, past the 0x10000-byte image, and is refused.
    const Case cases[] = {
        {"base past the image", USR_ZT9, MIB, MIB + 1, 0, past},
        {"base wraps", USR_ZT9, MIB, UINT64_MAX - 10, 0, past},
        {"voice targets past the image", ext_first, BASE + 0x1000 + 32 * 128 - 1, BASE, 0, past},
        {"voice targets just fit", ext_first, BASE + 0x1000 + 32 * 128, BASE, 0, nullptr},
        {"extension records past the image", USR_ZT9, BASE + 0x10000 + 32 * 59 - 1, BASE, 0, past},
        {"extension records just fit", USR_ZT9, BASE + 0x10000 + 32 * 59, BASE, 0, nullptr},
        {"the last slots' extension records", USR_ZT9, BASE + zt9_ext_end - 1, BASE, 100, past},
        {"nothing to load, extension block past the image", USR_ZT9, 0x8000 + 0x8000, 0x8000, 128, past},
        {"nothing to load, whole area inside", USR_ZT9, BASE + zt9_ext_end, BASE, 128, nullptr},
    };
    for (const Case& c : cases) {
        Bytes flash(c.size, 0xFF);
        auto r = usr_load_syx(flash, c.base, c.layout, voices, c.slot);
        if (c.error) {
            ASSERT_FALSE(r) << c.what;
            EXPECT_EQ(r.error(), c.error) << c.what;
            EXPECT_EQ(flash, Bytes(c.size, 0xFF)) << c.what;
        } else {
            EXPECT_TRUE(r) << c.what << ": " << r.error();
        }
    }
    // A bad bank is reported before a bad area.
    Bytes flash(16, 0xFF);
    // Both arguments are bad here, a 10-byte bank and a base far past a 16-byte image, so the
    // message shows which check comes first.
    EXPECT_EQ(usr_load_syx(flash, MIB, USR_ZT9, Bytes(10), 0).error(),
              "not a DX7 32-voice bank (4104-byte sysex or 4096 bytes)");
}

// ------------------------------------------------------------------ KPX-37 trim

TEST(KpxTrim, Defaults) {
    Bytes flash(MIB, 0xFF);
    ASSERT_TRUE(kpx_trim_fill_defaults(flash));
    // Reads one 10-byte record as five 16-bit values, low byte first. The shift binds tighter than
    // the OR, so only the second byte is moved up.
    auto record = [&](uint64_t r) {
        std::vector<unsigned> v;
        for (int i = 0; i < 5; ++i) v.push_back(flash[TRIM_AT + 10 * r + 2 * i] | flash[TRIM_AT + 10 * r + 2 * i + 1] << 8);
        return v;
    };
    const std::vector<unsigned> first = {50, 550, 720, 850, 950}, mid = {5, 640, 800, 920, 980},
                                last = {20, 850, 920, 980, 1010};
    // There are 54 records: 0 to 15 share the first set, 16 to 52 the middle one, and 53 has its
    // own.
    for (uint64_t r = 0; r < 54; ++r) EXPECT_EQ(record(r), r < 16 ? first : r < 53 ? mid : last) << r;
    // The last record as raw bytes, 53 * 10 = 530 bytes into the table; 850 is 0x352 and is stored
    // as 0x52, 3. The tag follows directly after it.
    EXPECT_EQ(slice(flash, 0xC121A, 10), (Bytes{20, 0, 0x52, 3, 0x98, 3, 0xD4, 3, 0xF2, 3}));
    EXPECT_EQ(slice(flash, 0xC1224, 8), (Bytes{'t', 'r', 'i', 'm', 'd', 'a', 't', 0}));
    // The bytes just before the table and just after the tag must stay erased.
    EXPECT_EQ(flash[0xC1007], 0xFF);
    EXPECT_EQ(flash[0xC122C], 0xFF);
}

TEST(KpxTrim, KeptWhenPresentOrNoRoom) {
    Bytes tagged(MIB, 0x11);
    const Bytes tag = {'t', 'r', 'i', 'm', 'd', 'a', 't', 0};
    // The tag alone marks the trim data as present: the records hold only 0x11, yet they are kept.
    std::copy(tag.begin(), tag.end(), tagged.begin() + 0xC1224);
    const Bytes before = tagged;
    EXPECT_FALSE(kpx_trim_fill_defaults(tagged));
    EXPECT_EQ(tagged, before);

    Bytes untagged = before;
    untagged[0xC1224 + 7] = 0xFF;  // "trimdat" without its zero byte
    // The closing zero byte is part of the tag, so without it the defaults are written. Unlike the
    // voice area, this one need not be erased first: the old 0x11 bytes do not stop the fill.
    EXPECT_TRUE(kpx_trim_fill_defaults(untagged));

    // The tag's last byte is at 0xC122B, so an image of that length is one byte short and must not
    // be written in part.
    Bytes short_image(0xC122B, 0xFF);
    EXPECT_FALSE(kpx_trim_fill_defaults(short_image));
    EXPECT_EQ(short_image, Bytes(0xC122B, 0xFF));
    Bytes exact(0xC122C, 0xFF);
    EXPECT_TRUE(kpx_trim_fill_defaults(exact));
}

}  // namespace
}  // namespace zt9::soc::fwsc
