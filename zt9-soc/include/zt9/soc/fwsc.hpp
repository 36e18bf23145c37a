// Reader of ".fwsc" firmware update packages.
//
// A package is a run of 48-byte records (47 payload bytes and one identity or "}" byte each)
// followed by the rest of the file. Its payload holds a scrambled header, a directory of
// scrambled 80-byte entries and the entries' data: the flash image (type 0) and an optional
// resource block (type 0x65). The flash image is kept as the instrument's flash holds it; the
// reader also makes a descrambled copy of its application area and reads the app directory.
//
// Texts read from a package (the identity, head names) hold one char per character, each
// U+0000..U+00FF stored as its Latin-1 byte.
//
// Every offset and length read from a package is checked in 64-bit arithmetic before use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zt9::soc::fwsc {

using Bytes = std::vector<uint8_t>;

template <class T>
using Result = std::expected<T, std::string>;

// ------------------------------------------------------------------ the maker's scheme

// Seed of the package header, the directory entries, the flash header and the top heads.
inline constexpr uint16_t FIXED_SEED = 0xFFFF;

// The first 32 keystream bytes from FIXED_SEED: the top directory heads are stored XORed with it.
inline constexpr std::array<uint8_t, 32> HEAD_MASK = {
    0xFF, 0xDF, 0x9F, 0x1F, 0x1F, 0x3E, 0x7C, 0xF8, 0xF0, 0xC1, 0xA3, 0x67, 0xCE, 0xBD, 0x5B, 0x97,
    0x0F, 0x1E, 0x3C, 0x78, 0xD1, 0x83, 0x27, 0x4E, 0x9C, 0x19, 0x13, 0x26, 0x4C, 0x98, 0x30, 0x60};

// XORs `bytes` with the keystream of the 16-bit generator started at `seed` (one generator step
// per byte). Scrambling and descrambling are the same operation.
void keystream_xor(std::span<uint8_t> bytes, uint16_t seed);

// Seed of the app-area block that starts `distance` bytes after the app area's start.
constexpr uint16_t block_seed(uint16_t key, uint64_t distance) {
    return uint16_t(key ^ ((distance >> 2) & 0xFFFF));
}

// CRC-16/XMODEM (polynomial 0x1021, initial 0, not reflected, no final XOR).
uint16_t crc16(std::span<const uint8_t> bytes);

// CRC-32 of IEEE 802.3 (reflected, initial all ones, final complement).
uint32_t crc32(std::span<const uint8_t> bytes);

// The 16-bit chip key derived from a 32-byte chip-key block.
uint16_t chip_key(std::span<const uint8_t, 32> block);

// The identity character that byte 47 of record `record` carries.
constexpr char identity_char(uint8_t byte, uint64_t record) { return char(uint8_t(byte - (record + 1))); }

// ------------------------------------------------------------------ records

// A 32-byte directory head (top directory and app directory).
struct Head {
    uint32_t addr = 0;
    uint32_t size = 0;
    uint8_t kind = 0;
    bool last = false;  // the last head of its directory
    std::string name;   // up to 16 characters, ended by the first zero byte

    friend bool operator==(const Head&, const Head&) = default;
};

// Decodes the head at bytes[pos .. pos + 32). The caller guarantees pos + 32 <= bytes.size();
// a position that breaks this stops the program.
Head head(std::span<const uint8_t> bytes, uint64_t pos);

// One descrambled 80-byte package directory entry.
struct Entry {
    std::array<uint8_t, 80> raw{};

    uint16_t type() const;       // 0 = flash image, 0x65 = resource block
    uint32_t offset() const;     // of the data in the payload
    uint32_t length() const;     // of the data
    uint32_t res_place() const;  // flash offset of a "RES1" resource block
};

inline constexpr uint16_t ENTRY_FLASH = 0;
inline constexpr uint16_t ENTRY_RESOURCE = 0x65;

struct Directory {
    Bytes payload;  // the joined 47-byte pieces (header descrambled) followed by the rest of the file
    std::vector<Entry> entries;
};

// Record count and identity text of a package file.
struct Container {
    uint64_t records = 0;
    std::string identity;
};

// What a package yields.
struct Unpacked {
    std::string identity;     // empty when made by unpack_n alone
    Bytes flash;              // the flash image as stored (scrambled parts stay scrambled)
    Bytes app;                // image bytes app_at .. end, app area and PRCT extension descrambled
    std::vector<Head> heads;  // the app directory
    uint64_t res_at = 0;      // flash offset of `res`
    std::optional<Bytes> res; // the resource block, header included
    uint64_t app_at = 0;      // P: offset of the app directory head
    uint64_t app_size = 0;    // S: extent of the app area from P
    uint64_t plain_end = 0;   // end of the descrambled region
    uint16_t key = 0;         // the chip key

    // The first app-directory head with exactly this name.
    const Head* find(std::string_view name) const;
};

// ------------------------------------------------------------------ reading

// The record count n and the identity text.
Container container(std::span<const uint8_t> package);

// The whole reader: record count, identity, unpack_n, and a retry with 20 records.
Result<Unpacked> unpack(std::span<const uint8_t> package);

// Reads the package as `records` records; `identity` stays empty.
Result<Unpacked> unpack_n(std::span<const uint8_t> package, uint64_t records);

// The payload and the descrambled directory entries that fit in the joined records.
Result<Directory> directory(std::span<const uint8_t> package, uint64_t records);

// The data of the first directory entry of type 0.
Result<Bytes> raw_flash_n(std::span<const uint8_t> package, uint64_t records);

// The payload bytes [offset, offset + length) of the entry, or nothing when they do not lie wholly
// in the payload.
std::optional<std::span<const uint8_t>> entry_data(std::span<const uint8_t> payload, const Entry& entry);

// Descrambles `count` bytes from `start` in place, as app-area blocks of 32 bytes counted from
// `start`, each block seeded by its distance from `base`. Bytes outside `buf` are not touched.
void unscramble(std::span<uint8_t> buf, uint64_t start, uint64_t count, uint64_t base, uint16_t key);

// The chip key of a raw flash image: the first "isd_config.ini" block whose CRC holds, else the
// last one whose CRC fails, else nothing.
std::optional<uint16_t> flash_key(std::span<const uint8_t> image);

// A copy of the image extended with 0xFF to `size`; a longer image stays whole.
Bytes full_flash(std::span<const uint8_t> image, uint64_t size);

}  // namespace zt9::soc::fwsc
