// Reader of ".fwsc" firmware update packages.
#include "zt9/soc/fwsc.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace zt9::soc::fwsc {
namespace {

constexpr uint64_t RECORD = 48;
constexpr uint64_t PIECE = 47;
constexpr uint64_t MIN_RECORDS = 20;
constexpr uint8_t END_MARK = 0x7D;  // "}"
constexpr uint64_t HEADER = 64;
constexpr uint64_t ENTRY = 80;
constexpr uint64_t HEAD = 32;
constexpr uint64_t BLOCK = 32;
constexpr uint64_t KEY_BLOCK = 34;  // 32 key bytes and their CRC-16

constexpr uint64_t MRS1_PLACE = 0xCB000;
constexpr uint64_t RES_LOW = 0x97000;
constexpr uint64_t RES_HIGH = 0xDFFFF;
constexpr uint64_t RES_END = 0xE0000;
constexpr uint64_t RES_HEADER = 32;
constexpr uint64_t RES_UNIT = 4096;

const char* const TOO_SHORT = "too short for an ZT-9 update package (.fwsc)";
const char* const NOT_PACKAGE = "not an ZT-9 update package (.fwsc)";
const char* const TRUNCATED = "truncated package";
const char* const NO_FLASH = "no flash image in the package";
const char* const NO_KEY_OR_APP = "no chip key or app area in the flash image";
const char* const PAST_IMAGE = "app area runs past the flash image";
const char* const NO_APP_BIN = "no app.bin in the app area";

// offset <= size && length <= size - offset, without overflow.
bool fits(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }

uint16_t rd16(std::span<const uint8_t> b, uint64_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
uint32_t rd32(std::span<const uint8_t> b, uint64_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

std::unexpected<std::string> fail(const char* message) { return std::unexpected<std::string>(message); }

// XORs the bytes of buf within [from, to) with the app-area keystream. Blocks of 32 bytes lie on
// the grid that starts at `grid`; each block restarts the keystream from the seed
// of its distance from `base`. A block cut by `from` is generated from its start and only its
// bytes from `from` on are changed. Nothing before `grid` or past the buffer is changed.
void xor_blocks(std::span<uint8_t> buf, uint64_t grid, uint64_t from, uint64_t to, uint64_t base, uint16_t key) {
    to = std::min<uint64_t>(to, buf.size());
    from = std::max(from, grid);
    if (from >= to) return;
    for (uint64_t b = grid + (from - grid) / BLOCK * BLOCK; b < to; b += BLOCK) {
        uint16_t r = block_seed(key, b - base);
        for (uint64_t i = b; i < b + BLOCK && i < to; ++i) {
            if (i >= from) buf[i] ^= uint8_t(r);
            r = uint16_t(r << 1) ^ (r & 0x8000 ? 0x1021 : 0);
        }
    }
}

void xor_mask(std::span<uint8_t> bytes) {
    for (size_t i = 0; i < bytes.size() && i < HEAD_MASK.size(); ++i) bytes[i] ^= HEAD_MASK[i];
}

}  // namespace

// ------------------------------------------------------------------ the maker's scheme

void keystream_xor(std::span<uint8_t> bytes, uint16_t seed) {
    uint16_t r = seed;
    for (uint8_t& b : bytes) {
        b ^= uint8_t(r);
        r = uint16_t(r << 1) ^ (r & 0x8000 ? 0x1021 : 0);
    }
}

uint16_t crc16(std::span<const uint8_t> bytes) {
    uint16_t c = 0;
    for (uint8_t b : bytes) {
        c ^= uint16_t(b << 8);
        for (int i = 0; i < 8; ++i) c = uint16_t(c << 1) ^ (c & 0x8000 ? 0x1021 : 0);
    }
    return c;
}

uint32_t crc32(std::span<const uint8_t> bytes) {
    uint32_t c = 0xFFFFFFFF;
    for (uint8_t b : bytes) {
        c ^= b;
        for (int i = 0; i < 8; ++i) c = (c >> 1) ^ (c & 1 ? 0xEDB88320u : 0);
    }
    return ~c;
}

uint16_t chip_key(std::span<const uint8_t, 32> block) {
    uint8_t t = 0;
    for (int i = 0; i < 16; ++i) t = uint8_t(t + block[i]);
    if (t >= 0xE0)
        t = 0xAA;
    else if (t <= 0x10)
        t = 0x55;
    uint16_t key = 0;
    for (int i = 0; i < 16; ++i)
        if (uint8_t(block[16 + i] ^ block[15 - i]) < t) key |= uint16_t(1u << i);
    return key;
}

// ------------------------------------------------------------------ records

Head head(std::span<const uint8_t> bytes, uint64_t pos) {
    if (!fits(pos, HEAD, bytes.size())) {
        std::fprintf(stderr, "fwsc::head: position %llu + 32 past %zu bytes\n", (unsigned long long)pos,
                     bytes.size());
        std::abort();
    }
    auto b = bytes.subspan(pos, HEAD);
    Head h;
    h.addr = rd32(b, 4);
    h.size = rd32(b, 8);
    h.kind = b[12];
    h.last = b[14] != 0 || b[15] != 0;
    for (size_t i = 16; i < 32 && b[i] != 0; ++i) h.name.push_back(char(b[i]));
    return h;
}

uint16_t Entry::type() const { return rd16(raw, 0); }
uint32_t Entry::offset() const { return rd32(raw, 8); }
uint32_t Entry::length() const { return rd32(raw, 12); }
uint32_t Entry::res_place() const { return rd32(raw, 20); }

const Head* Unpacked::find(std::string_view name) const {
    for (const Head& h : heads)
        if (h.name == name) return &h;
    return nullptr;
}

// ------------------------------------------------------------------ reading

Container container(std::span<const uint8_t> package) {
    const uint64_t size = package.size();
    const uint64_t whole = size / RECORD;
    Container c;
    uint64_t n = std::min(whole, MIN_RECORDS);
    while (n >= MIN_RECORDS && n < whole && package[RECORD * n + PIECE] == END_MARK) ++n;
    c.records = n;
    uint64_t t = n;
    while (t > 0 && RECORD * t <= size && package[RECORD * (t - 1) + PIECE] == END_MARK) --t;
    for (uint64_t k = 0; k < t; ++k) c.identity.push_back(identity_char(package[RECORD * k + PIECE], k));
    return c;
}

Result<Directory> directory(std::span<const uint8_t> package, uint64_t records) {
    if (records < MIN_RECORDS || records > package.size() / RECORD) return fail(TOO_SHORT);
    const uint64_t joined = PIECE * records;
    Directory d;
    d.payload.reserve(package.size() - records);
    for (uint64_t k = 0; k < records; ++k) {
        auto piece = package.subspan(RECORD * k, PIECE);
        d.payload.insert(d.payload.end(), piece.begin(), piece.end());
    }
    keystream_xor(std::span(d.payload).first(HEADER), FIXED_SEED);
    if (crc16(std::span(d.payload).subspan(2, HEADER - 2)) != rd16(d.payload, 0)) return fail(NOT_PACKAGE);
    const uint64_t count = rd16(d.payload, 8);
    for (uint64_t k = 0; k < count && HEADER + ENTRY * (k + 1) <= joined; ++k) {
        Entry e;
        std::copy_n(d.payload.begin() + std::ptrdiff_t(HEADER + ENTRY * k), ENTRY, e.raw.begin());
        keystream_xor(e.raw, FIXED_SEED);
        d.entries.push_back(e);
    }
    auto rest = package.subspan(RECORD * records);
    d.payload.insert(d.payload.end(), rest.begin(), rest.end());
    return d;
}

std::optional<std::span<const uint8_t>> entry_data(std::span<const uint8_t> payload, const Entry& entry) {
    if (!fits(entry.offset(), entry.length(), payload.size())) return std::nullopt;
    return payload.subspan(entry.offset(), entry.length());
}

namespace {

Result<Bytes> flash_of(const Directory& d) {
    for (const Entry& e : d.entries) {
        if (e.type() != ENTRY_FLASH) continue;
        auto data = entry_data(d.payload, e);
        if (!data) return fail(TRUNCATED);
        return Bytes(data->begin(), data->end());
    }
    return fail(NO_FLASH);
}

// The resource block of the last entry of type 0x65, when it passes every check.
void take_resource(const Directory& d, Unpacked& u) {
    const Entry* last = nullptr;
    for (const Entry& e : d.entries)
        if (e.type() == ENTRY_RESOURCE) last = &e;
    if (!last) return;
    auto data = entry_data(d.payload, *last);
    if (!data) return;
    const uint64_t size = data->size();
    if (size % RES_UNIT != 0 || size < RES_HEADER) return;
    if (crc32(data->first(28)) != rd32(*data, 28)) return;
    const std::string_view kind(reinterpret_cast<const char*>(data->data()), 4);
    uint64_t place;
    if (kind == "MRS1") {
        place = MRS1_PLACE;
    } else if (kind == "RES1") {
        place = last->res_place();
        if (place & 0xFFF) return;
    } else {
        return;
    }
    if (place < RES_LOW || place > RES_HIGH || !fits(place, size, RES_END)) return;
    const uint64_t len = rd32(*data, 4);
    if (len > size - RES_HEADER) return;
    Bytes res(data->begin(), data->end());
    if (crc32(data->subspan(RES_HEADER, len)) != rd32(*data, 8)) std::fill_n(res.begin(), RES_HEADER, 0xFF);
    u.res = std::move(res);
    u.res_at = place;
}

}  // namespace

Result<Bytes> raw_flash_n(std::span<const uint8_t> package, uint64_t records) {
    auto d = directory(package, records);
    if (!d) return std::unexpected(std::move(d.error()));
    return flash_of(*d);
}

void unscramble(std::span<uint8_t> buf, uint64_t start, uint64_t count, uint64_t base, uint16_t key) {
    const uint64_t end = count > UINT64_MAX - start ? UINT64_MAX : start + count;
    xor_blocks(buf, start, start, end, base, key);
}

Result<Unpacked> unpack_n(std::span<const uint8_t> package, uint64_t records) {
    auto d = directory(package, records);
    if (!d) return std::unexpected(std::move(d.error()));
    auto image = flash_of(*d);
    if (!image) return std::unexpected(std::move(image.error()));

    Unpacked u;
    Bytes w = *image;  // working copy
    const uint64_t size = w.size();
    if (size < 64) return fail(NO_KEY_OR_APP);

    // Top directory.
    std::optional<uint64_t> app_at;
    std::optional<uint16_t> good, fallback;
    for (uint64_t pos = HEAD; pos + HEAD <= size; pos += HEAD) {
        xor_mask(std::span(w).subspan(pos, HEAD));
        const Head h = head(w, pos);
        if (!app_at && h.name == "app_dir_head" && h.kind == 0x81) app_at = h.addr;
        if (h.name == "isd_config.ini" && fits(h.addr, KEY_BLOCK, size)) {
            auto block = std::span<const uint8_t>(w).subspan(h.addr, 32);
            const uint16_t key = chip_key(block.first<32>());
            (crc16(block) == rd16(w, h.addr + 32) ? good : fallback) = key;
        }
        if (h.last) break;
    }
    if (!app_at || (!good && !fallback)) return fail(NO_KEY_OR_APP);
    const uint64_t p = *app_at;
    const uint16_t key = good ? *good : *fallback;

    // App area.
    const uint64_t filler = (BLOCK - (p + HEAD) % BLOCK) % BLOCK;
    const uint64_t data_at = p + HEAD + filler;
    if (data_at > size) return fail(PAST_IMAGE);
    keystream_xor(std::span(w).subspan(p, HEAD), key);
    keystream_xor(std::span(w).subspan(p + HEAD, filler), block_seed(key, HEAD));
    const uint64_t s = head(w, p).size;
    if (p + s > size) return fail(PAST_IMAGE);
    const uint64_t app_end = p + s;
    xor_blocks(w, data_at, data_at, app_end, p, key);

    // App directory.
    if (s >= 2 * HEAD) {
        for (uint64_t q = p + HEAD; q + HEAD <= app_end; q += HEAD) {
            u.heads.push_back(head(w, q));
            if (u.heads.back().last) break;
        }
    }
    if (!u.find("app.bin")) return fail(NO_APP_BIN);

    // PRCT extension, on the grid of the app area's data blocks.
    u.plain_end = app_end;
    for (const Head& h : u.heads) {
        if (h.name == "PRCT" && h.addr == 0 && h.size > app_end && h.size <= size) {
            xor_blocks(w, data_at, app_end, h.size, p, key);
            u.plain_end = h.size;
            break;
        }
    }

    take_resource(*d, u);

    u.flash = std::move(*image);
    u.app.assign(w.begin() + std::ptrdiff_t(p), w.end());
    u.app_at = p;
    u.app_size = s;
    u.key = key;
    return u;
}

Result<Unpacked> unpack(std::span<const uint8_t> package) {
    Container c = container(package);
    auto u = unpack_n(package, c.records);
    if (!u && c.records != MIN_RECORDS) u = unpack_n(package, MIN_RECORDS);
    if (u) u->identity = std::move(c.identity);
    return u;
}

std::optional<uint16_t> flash_key(std::span<const uint8_t> image) {
    const uint64_t size = image.size();
    if (size < 64) return std::nullopt;
    std::optional<uint16_t> failed;
    for (uint64_t pos = HEAD; pos + HEAD <= size; pos += HEAD) {
        std::array<uint8_t, HEAD> copy;
        std::copy_n(image.begin() + std::ptrdiff_t(pos), HEAD, copy.begin());
        xor_mask(copy);
        const Head h = head(copy, 0);
        if (h.name == "isd_config.ini" && fits(h.addr, KEY_BLOCK, size)) {
            auto block = image.subspan(h.addr, 32);
            const uint16_t key = chip_key(block.first<32>());
            if (crc16(block) == rd16(image, h.addr + 32)) return key;
            failed = key;
        }
        if (h.last) break;
    }
    return failed;
}

Bytes full_flash(std::span<const uint8_t> image, uint64_t size) {
    Bytes out(image.begin(), image.end());
    if (out.size() < size) out.resize(size, 0xFF);
    return out;
}

}  // namespace zt9::soc::fwsc
