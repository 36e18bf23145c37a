// The package reader's fuzz entry over a fixed set of deterministic inputs: random bytes,
// packages from the fixture packer with random layouts and corrupted length fields, and byte
// mutations of valid packages. Memory faults are the sanitizer build's to catch; the entry itself
// stops on a broken property of a package it read.
#include "zt9/soc/fwsc.hpp"

#include "zt9/testkit/fwsc_pack.hpp"
#include "zt9/testkit/rng.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace zt9::soc::fwsc {
namespace {

namespace pack = testkit::fwsc;

using testkit::Rng;

// Values that sit on the edges of the reader's checks.
uint32_t edgy(Rng& r, uint64_t size) {
    const uint32_t values[] = {0,           1,          31,         32,         33,         63,
                               64,          0x7F,       0x80,       0x120,      0x4000,     uint32_t(size - 32),
                               uint32_t(size - 1),      uint32_t(size),         uint32_t(size + 1),
                               0x7FFFFFFF,  0x80000000, 0xFFFFFFE0, 0xFFFFFFF0, 0xFFFFFFFF};
    return r.chance(70) ? values[r.below(std::size(values))] : uint32_t(r.next());
}

const char* const NAMES[] = {"app_dir_head", "isd_config.ini", "app.bin", "PRCT", "USR", "VM", "key_mac", ""};

// A package with a random layout: heads, sizes, keys, package fields.
Bytes random_layout(Rng& r) {
    pack::FlashSpec f = pack::standard_flash(uint16_t(r.next()), uint32_t(r.below(0x1000)));
    if (r.chance(30)) f.size = 0x4000 + r.below(0x4000);
    if (r.chance(20)) f.app_at = f.top[2].addr = uint32_t(0x3F00 + r.below(0x200));
    auto mess = [&](pack::Head& h) {
        switch (r.below(6)) {
        case 0: h.addr = edgy(r, f.size); break;
        case 1: h.size = edgy(r, f.size); break;
        case 2: h.kind = uint8_t(r.next()); break;
        case 3: h.index = uint16_t(r.below(2)); break;
        case 4: h.name = NAMES[r.below(std::size(NAMES))]; break;
        default: break;
        }
    };
    for (int k = int(r.below(4)); k > 0; --k) mess(f.top[r.below(f.top.size())]);
    for (int k = int(r.below(4)); k > 0; --k) mess(f.app_dir[r.below(f.app_dir.size())]);
    if (r.chance(30)) f.app_dir.insert(f.app_dir.begin() + 1, {.name = "PRCT", .addr = 0, .size = edgy(r, f.size)});
    if (r.chance(20)) f.top.insert(f.top.begin() + 1, {.name = "isd_config.ini", .addr = edgy(r, f.size)});
    if (r.chance(20)) f.scrambled_end = r.below(f.size + 64);

    pack::PackSpec p;
    p.identity = r.chance(20) ? "KPX-37" : "ZT9";
    p.entries.push_back({.type = 0, .data = pack::build_flash(f).stored});
    if (r.chance(30)) {
        pack::PackEntry res{.type = 0x65,
                            .data = pack::resource_block(r.chance(50) ? "MRS1" : "RES1", Bytes(r.below(5000), 7),
                                                         4096 * (1 + r.below(2))),
                            .res_place = r.chance(50) ? uint32_t(0x97000 + 0x1000 * r.below(0x4A)) : edgy(r, 0xE0000)};
        p.entries.push_back(res);
    }
    for (auto& e : p.entries) {
        if (r.chance(10)) e.offset = edgy(r, 0x6000);
        if (r.chance(10)) e.length = edgy(r, 0x6000);
    }
    if (r.chance(10)) p.count = uint16_t(edgy(r, 20));
    if (r.chance(10)) p.records = 20 + r.below(3);
    if (r.chance(5)) p.records = pack::ALL_RECORDS;
    if (r.chance(3)) p.bad_header_crc = true;
    return pack::build_package(p);
}

// File position of a payload offset, for a package of `records` records.
uint64_t file_pos(uint64_t payload_off, uint64_t records) {
    return payload_off < 47 * records ? payload_off / 47 * 48 + payload_off % 47 : payload_off + records;
}

// XORs a u32 into the package at a payload offset; scrambling is an XOR, so the decoded field
// changes by the same bits.
void xor32(Bytes& pkg, uint64_t payload_off, uint32_t delta, uint64_t records) {
    for (int i = 0; i < 4; ++i) {
        const uint64_t at = file_pos(payload_off + i, records);
        if (at < pkg.size()) pkg[at] ^= uint8_t(delta >> (8 * i));
    }
}

Bytes mutate(Rng& r, const Bytes& seed) {
    Bytes b = seed;
    constexpr uint64_t IMAGE = 144;  // payload offset of the flash image in the seeds
    for (int k = 1 + int(r.below(4)); k > 0 && !b.empty(); --k) {
        switch (r.below(8)) {
        case 0: b[r.below(b.size())] ^= uint8_t(1u << r.below(8)); break;
        case 1: {
            const uint8_t v[] = {0, 0xFF, 0x7D, 0x80, 0x01};
            b[r.below(b.size())] = v[r.below(5)];
            break;
        }
        case 2: b.resize(r.below(b.size() + 1)); break;
        case 3: for (int i = int(r.below(100)); i > 0; --i) b.push_back(uint8_t(r.next())); break;
        case 4: xor32(b, 64 + 80 * r.below(2) + 8 + 4 * r.below(2), edgy(r, b.size()) ^ uint32_t(r.below(2) * r.next()), 20);
            break;
        case 5: xor32(b, IMAGE + 32 * (1 + r.below(6)) + 4 * (1 + r.below(2)), uint32_t(r.next()) >> r.below(32), 20);
            break;
        case 6: xor32(b, IMAGE + 0x4000 + 32 * r.below(4) + 4 * (1 + r.below(2)), uint32_t(r.next()) >> r.below(32), 20);
            break;
        default: {  // the "}" marks that decide the record count
            const uint64_t rec = r.below(b.size() / 48 + 1);
            if (48 * rec + 47 < b.size()) b[48 * rec + 47] = r.chance(50) ? 0x7D : uint8_t(r.next());
            break;
        }
        }
    }
    return b;
}

std::vector<Bytes> seeds() {
    std::vector<Bytes> out;
    const pack::FlashSpec standard = pack::standard_flash();
    out.push_back(pack::package_of(pack::build_flash(standard).stored));
    out.push_back(pack::package_of(pack::build_flash(pack::standard_flash(0x1234, 0x200)).stored, "KPX-37"));

    pack::FlashSpec prct = standard;
    prct.app_dir.insert(prct.app_dir.begin() + 1, {.name = "PRCT", .addr = 0, .size = 0x5800});
    prct.scrambled_end = 0x5800;
    out.push_back(pack::package_of(pack::build_flash(prct).stored));

    pack::PackSpec res;
    res.entries = {{.type = 0, .data = pack::build_flash(standard).stored},
                   {.type = 0x65, .data = pack::resource_block("RES1", Bytes(100, 1), 4096), .res_place = 0x98000}};
    out.push_back(pack::build_package(res));
    return out;
}

TEST(FwscFuzz, FixedInputsRunCleanly) {
    Rng r{0x5EED0F5C};
    std::set<std::string> outcomes;
    auto run = [&](const Bytes& input, bool note) {
        LLVMFuzzerTestOneInput(input.data(), input.size());
        if (!note) return;
        auto u = unpack(input);
        outcomes.insert(u ? std::string("ok") : u.error());
    };

    for (int i = 0; i < 3000; ++i) {  // random bytes, some with the record marks set
        Bytes b(r.below(2500));
        for (auto& x : b) x = uint8_t(r.next());
        if (r.chance(50))
            for (size_t k = 47; k < b.size(); k += 48) b[k] = 0x7D;
        run(b, false);
    }
    for (int i = 0; i < 1000; ++i) {  // bank-shaped inputs
        Bytes b(r.chance(50) ? 4096 : 4104 + r.below(3));
        for (auto& x : b) x = uint8_t(r.next());
        if (b.size() > 4096) b[0] = 0xF0, b[1] = 0x43, b[3] = 0x09;
        run(b, false);
    }
    for (int i = 0; i < 6000; ++i) run(random_layout(r), true);
    const std::vector<Bytes> corpus = seeds();
    for (const Bytes& s : corpus) ASSERT_TRUE(unpack(s)) << unpack(s).error();
    for (int i = 0; i < 20000; ++i) run(mutate(r, corpus[r.below(corpus.size())]), true);

    // The inputs reach every answer of the reader.
    for (const char* m : {"ok", "too short for an ZT-9 update package (.fwsc)", "not an ZT-9 update package (.fwsc)",
                          "truncated package", "no flash image in the package",
                          "no chip key or app area in the flash image", "app area runs past the flash image",
                          "no app.bin in the app area"})
        EXPECT_TRUE(outcomes.count(m)) << m;
}

}  // namespace
}  // namespace zt9::soc::fwsc
