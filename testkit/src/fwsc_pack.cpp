// Fixture packer for ".fwsc" firmware update packages.
#include "zt9/testkit/fwsc_pack.hpp"

#include <algorithm>
#include <stdexcept>

namespace zt9::testkit::fwsc {
namespace {

void put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// CRC tables, built once.
struct Tables {
    std::array<uint16_t, 256> crc16{};
    std::array<uint32_t, 256> crc32{};
    Tables() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint16_t c = uint16_t(i << 8);
            for (int k = 0; k < 8; ++k) c = (c & 0x8000) ? uint16_t((c << 1) ^ 0x1021) : uint16_t(c << 1);
            crc16[i] = c;
            uint32_t d = i;
            for (int k = 0; k < 8; ++k) d = (d & 1) ? (d >> 1) ^ 0xEDB88320u : d >> 1;
            crc32[i] = d;
        }
    }
};
const Tables& tables() {
    static const Tables t;
    return t;
}

void xor_with(Bytes& b, size_t at, const Bytes& stream) {
    for (size_t i = 0; i < stream.size() && at + i < b.size(); ++i) b[at + i] ^= stream[i];
}

}  // namespace

Bytes keystream(uint16_t seed, size_t n) {
    Bytes out;
    out.reserve(n);
    uint32_t r = seed;
    while (out.size() < n) {
        out.push_back(uint8_t(r & 0xFF));
        r <<= 1;
        if (r & 0x10000) r ^= 0x11021;  // drop the bit shifted out and apply the polynomial
    }
    return out;
}

uint16_t crc16(std::span<const uint8_t> bytes) {
    uint16_t c = 0;
    for (uint8_t b : bytes) c = uint16_t(c << 8) ^ tables().crc16[uint8_t(c >> 8) ^ b];
    return c;
}

uint32_t crc32(std::span<const uint8_t> bytes) {
    uint32_t c = 0xFFFFFFFFu;
    for (uint8_t b : bytes) c = (c >> 8) ^ tables().crc32[(c ^ b) & 0xFF];
    return c ^ 0xFFFFFFFFu;
}

uint16_t chip_key(std::span<const uint8_t> block) {
    if (block.size() != 32) throw std::invalid_argument("chip_key: a block is 32 bytes");
    unsigned sum = 0;
    for (int i = 0; i < 16; ++i) sum += block[i];
    unsigned t = sum % 256;
    if (t >= 0xE0) t = 0xAA;
    if (t <= 0x10) t = 0x55;
    uint16_t key = 0;
    for (int bit = 15; bit >= 0; --bit) {
        key = uint16_t(key << 1);
        if (unsigned(block[16 + bit] ^ block[15 - bit]) < t) key |= 1;
    }
    return key;
}

std::array<uint8_t, 32> key_block(uint16_t key) {
    std::array<uint8_t, 32> b{};
    // Sixteen bytes summing to 0x80 (mod 256), then pairs whose XOR is below 0x80 exactly for the
    // set bits.
    for (int i = 0; i < 16; ++i) b[i] = uint8_t(0x30 + 7 * i);
    unsigned sum = 0;
    for (int i = 0; i < 15; ++i) sum += b[i];
    b[15] = uint8_t(0x80 - sum);
    for (int i = 0; i < 16; ++i) b[16 + i] = uint8_t(b[15 - i] ^ ((key >> i) & 1 ? 0x11 : 0xC4));
    return b;
}

Bytes key_record(std::span<const uint8_t, 32> block) {
    Bytes r(block.begin(), block.end());
    r.resize(34);
    put16(r, 32, crc16(block));
    return r;
}

std::array<uint8_t, 32> head_bytes(const Head& h) {
    Bytes b(32, 0);
    put16(b, 2, h.data_crc);
    put32(b, 4, h.addr);
    put32(b, 8, h.size);
    b[12] = h.kind;
    put16(b, 14, h.index);
    for (size_t i = 0; i < h.name.size() && i < 16; ++i) b[16 + i] = uint8_t(h.name[i]);
    put16(b, 0, crc16(std::span(b).subspan(2)));
    std::array<uint8_t, 32> out;
    std::copy(b.begin(), b.end(), out.begin());
    return out;
}

FlashImage build_flash(const FlashSpec& spec) {
    Bytes plain(spec.size, 0xFF);
    auto place = [&](uint64_t at, std::span<const uint8_t> bytes) {
        for (size_t i = 0; i < bytes.size(); ++i)
            if (at + i < plain.size()) plain[at + i] = bytes[i];
    };
    // Flash header at 0: version-like text.
    static const char hdr[] = "ZT9 FLASH HDR 01";
    place(0, std::span(reinterpret_cast<const uint8_t*>(hdr), 16));
    for (size_t i = 0; i < spec.top.size(); ++i) place(32 + 32 * i, head_bytes(spec.top[i]));
    for (const auto& [at, bytes] : spec.plain_data) place(at, bytes);
    for (const auto& [at, bytes] : spec.app_data) place(at, bytes);
    for (size_t i = 0; i < spec.app_dir.size(); ++i) place(spec.app_at + 32 * i, head_bytes(spec.app_dir[i]));

    Bytes stored = plain;
    const Bytes mask = keystream(0xFFFF, 32);
    xor_with(stored, 0, mask);
    for (size_t i = 0; i < spec.top.size(); ++i) xor_with(stored, 32 + 32 * i, mask);

    // The scrambled region: the head at P with the key, the filler up to the next multiple of 32
    // with the key's fixed variant, then 32-byte blocks on that grid, seeded by distance from P.
    const uint64_t p = spec.app_at;
    uint64_t end = spec.scrambled_end;
    if (end == 0) end = spec.app_dir.empty() ? p : p + spec.app_dir[0].size;
    end = std::min<uint64_t>(end, stored.size());
    if (p < end) {
        xor_with(stored, p, keystream(spec.key, std::min<uint64_t>(32, end - p)));
        const uint64_t data = (p + 32 + 31) / 32 * 32;
        if (p + 32 < end)
            xor_with(stored, p + 32, keystream(spec.key ^ 0x0008, std::min(data, end) - (p + 32)));
        for (uint64_t b = data; b < end; b += 32) {
            const uint16_t seed = uint16_t(spec.key ^ (((b - p) / 4) % 0x10000));
            xor_with(stored, b, keystream(seed, std::min<uint64_t>(32, end - b)));
        }
    }
    return {std::move(plain), std::move(stored)};
}

FlashSpec standard_flash(uint16_t key, uint32_t entry_addr) {
    FlashSpec s;
    s.key = key;
    s.top = {
        {.name = "uboot.boot", .addr = 0xA0, .size = 0x800, .kind = 0},
        {.name = "isd_config.ini", .addr = 0x1000, .size = 0x100, .kind = 2},
        {.name = "app_dir_head", .addr = 0x4000, .size = 0xFFFFFFFF, .kind = 0x81},
        {.name = "key_mac", .addr = 0x5F00, .size = 0x100, .kind = 0, .index = 0xFFFF},
    };
    const auto kb = key_block(key);
    Bytes config = key_record(kb);
    static const char rec[] = "[CONFIG] TEST=1\n";
    config.insert(config.end(), rec, rec + sizeof rec - 1);
    s.plain_data = {{0x1000, config}};
    s.app_at = 0x4000;
    s.app_dir = {
        {.name = "app_area_head", .addr = 0x02000120, .size = 0x1000, .kind = 0x83},
        {.name = "app.bin", .addr = entry_addr, .size = 0x800, .kind = 0x82},
        {.name = "USR", .addr = 0xA0000, .size = 0x20000, .kind = 0x12, .index = 1},
    };
    Bytes code(0x800);
    for (size_t i = 0; i < code.size(); ++i) code[i] = uint8_t(i * 7 + (i >> 8));
    s.app_data = {{0x4000 + 0x120, code}};
    return s;
}

Bytes build_package(const PackSpec& spec) {
    const size_t count = spec.entries.size();
    Bytes payload(64 + 80 * count, 0);
    // Entry data after the directory, each at a multiple of 16.
    std::vector<uint32_t> offsets;
    for (const PackEntry& e : spec.entries) {
        payload.resize((payload.size() + 15) / 16 * 16, 0);
        offsets.push_back(uint32_t(payload.size()));
        payload.insert(payload.end(), e.data.begin(), e.data.end());
    }
    const Bytes mask80 = keystream(0xFFFF, 80);
    for (size_t k = 0; k < count; ++k) {
        const PackEntry& e = spec.entries[k];
        Bytes ent(80, 0);
        put16(ent, 0, e.type);
        put16(ent, 2, e.index);
        const uint32_t length = e.length.value_or(uint32_t(e.data.size()));
        put16(ent, 4, e.data_crc.value_or(crc16(e.data)));
        put32(ent, 8, e.offset.value_or(offsets[k]));
        put32(ent, 12, length);
        put32(ent, 16, uint32_t((uint64_t(length) + 31) / 32 * 32));
        put32(ent, 20, e.res_place);
        for (size_t i = 0; i < e.name.size() && i < 16; ++i) ent[64 + i] = uint8_t(e.name[i]);
        xor_with(ent, 0, mask80);
        std::copy(ent.begin(), ent.end(), payload.begin() + std::ptrdiff_t(64 + 80 * k));
    }

    const size_t directory_end = 64 + 80 * count;
    size_t n = std::max<size_t>(20, (directory_end + 46) / 47);
    if (spec.records) n = *spec.records == ALL_RECORDS ? std::max<size_t>(20, (payload.size() + 46) / 47) : *spec.records;
    if (spec.identity.size() > n) throw std::invalid_argument("build_package: identity longer than the records");
    if (payload.size() < 47 * n) payload.resize(47 * n, 0);
    const size_t rest = payload.size() - 47 * n;

    Bytes hdr(64, 0);
    put16(hdr, 2, crc16(std::span(payload).subspan(64, 80 * count)));
    put32(hdr, 4, uint32_t(48 * n + rest));
    put16(hdr, 8, spec.count.value_or(uint16_t(count)));
    put16(hdr, 10, 4);
    put16(hdr, 12, 0x200);
    static const char chip[] = "ZT9-SOC";
    std::copy(chip, chip + sizeof chip - 1, hdr.begin() + 16);
    put16(hdr, 0, uint16_t(crc16(std::span(hdr).subspan(2)) ^ (spec.bad_header_crc ? 1 : 0)));
    xor_with(hdr, 0, keystream(0xFFFF, 64));
    std::copy(hdr.begin(), hdr.end(), payload.begin());

    Bytes file;
    file.reserve(48 * n + rest);
    for (size_t r = 0; r < n; ++r) {
        file.insert(file.end(), payload.begin() + std::ptrdiff_t(47 * r), payload.begin() + std::ptrdiff_t(47 * r + 47));
        file.push_back(r < spec.identity.size() ? uint8_t(uint8_t(spec.identity[r]) + r + 1) : uint8_t(0x7D));
    }
    file.insert(file.end(), payload.begin() + std::ptrdiff_t(47 * n), payload.end());
    return file;
}

Bytes package_of(std::span<const uint8_t> flash, const std::string& identity) {
    PackSpec s;
    s.identity = identity;
    s.entries.push_back({.type = 0, .data = Bytes(flash.begin(), flash.end()), .name = "flash.bin"});
    return build_package(s);
}

Bytes resource_block(const std::string& kind, std::span<const uint8_t> payload, size_t total) {
    Bytes b(std::max(total, 32 + payload.size()), 0xFF);
    std::fill_n(b.begin(), 32, 0);
    for (size_t i = 0; i < 4 && i < kind.size(); ++i) b[i] = uint8_t(kind[i]);
    put32(b, 4, uint32_t(payload.size()));
    put32(b, 8, crc32(payload));
    std::copy(payload.begin(), payload.end(), b.begin() + 32);
    put32(b, 28, crc32(std::span(b).first(28)));
    return b;
}

}  // namespace zt9::testkit::fwsc
