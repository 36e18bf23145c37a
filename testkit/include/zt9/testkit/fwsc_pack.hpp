// Fixture packer for ".fwsc" firmware update packages: builds flash images and packages with the
// maker's scrambling scheme, so that tests can read packages without any firmware of the
// instrument. The scheme is written here on its own, not shared with the reader, so that each
// checks the other.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace zt9::testkit::fwsc {

using Bytes = std::vector<uint8_t>;

// ------------------------------------------------------------------ the scheme

// `n` keystream bytes of the 16-bit generator from `seed`.
Bytes keystream(uint16_t seed, size_t n);
uint16_t crc16(std::span<const uint8_t> bytes);  // CRC-16/XMODEM
uint32_t crc32(std::span<const uint8_t> bytes);  // CRC-32 of IEEE 802.3
// Chip key of a 32-byte chip-key block.
uint16_t chip_key(std::span<const uint8_t> block);
// A 32-byte chip-key block whose key is `key`.
std::array<uint8_t, 32> key_block(uint16_t key);
// The block followed by its CRC-16: the 34 bytes "isd_config.ini" points at.
Bytes key_record(std::span<const uint8_t, 32> block);

// ------------------------------------------------------------------ flash images

// A 32-byte directory head, in the clear.
struct Head {
    std::string name;
    uint32_t addr = 0;
    uint32_t size = 0;
    uint8_t kind = 0;
    uint16_t index = 0;  // non-zero: the last head of its directory
    uint16_t data_crc = 0xFFFF;
};
// The head's 32 bytes in the clear, its CRC-16 of bytes 2..31 at 0.
std::array<uint8_t, 32> head_bytes(const Head& h);

struct FlashSpec {
    uint64_t size = 0x6000;                               // image length
    std::vector<Head> top;                                // top directory from 0x20 (stored masked)
    std::vector<std::pair<uint64_t, Bytes>> plain_data;   // stored as given (the chip-key record...)
    uint64_t app_at = 0x4000;                             // P
    std::vector<Head> app_dir;                            // the head at P, then the heads from P + 32
    std::vector<std::pair<uint64_t, Bytes>> app_data;     // image offsets; scrambled when inside the region
    uint64_t scrambled_end = 0;  // end of the scrambled region from P (0: P + the size of the head at P)
    uint16_t key = 0x980F;       // the key the app area is scrambled with
};

struct FlashImage {
    Bytes plain;   // the image with the top heads and the scrambled region in the clear
    Bytes stored;  // the image as the flash holds it
};

// Builds the image: parts that would lie past `size` are cut off.
FlashImage build_flash(const FlashSpec& spec);

// A typical small ZT-9 image: top directory "uboot.boot", "isd_config.ini" (the chip-key record at
// 0x1000), "app_dir_head" (P = 0x4000, kind 0x81), "key_mac" (last); the app area of 0x1000 bytes
// with "app_area_head" (entry 0x02000120), "app.bin" at `entry_addr`, "USR" at 0xA0000 (last), and
// a recognisable byte pattern as its code from P + 0x120.
FlashSpec standard_flash(uint16_t key = 0x980F, uint32_t entry_addr = 0x120);

// ------------------------------------------------------------------ packages

struct PackEntry {
    uint16_t type = 0;  // 0 = flash image, 0x65 = resource block
    uint16_t index = 0;
    Bytes data;
    std::string name;
    uint32_t res_place = 0;            // the u32 at +20 (place of a "RES1" block)
    std::optional<uint32_t> offset;    // stored instead of the data's real offset
    std::optional<uint32_t> length;    // stored instead of the data's real length
    std::optional<uint16_t> data_crc;  // stored instead of the data's CRC-16
};

struct PackSpec {
    std::string identity = "ZT9 TEST";      // one character per record, from record 0 (at most
                                            // one per record)
    std::vector<PackEntry> entries;
    std::optional<uint16_t> count;          // stored instead of the number of entries
    // Record count; the payload past the records is the rest of the file. Default: the fewest
    // records (at least 20) that hold the header and the directory. ALL_RECORDS: the whole payload
    // in records.
    std::optional<uint64_t> records;
    bool bad_header_crc = false;
};

inline constexpr uint64_t ALL_RECORDS = UINT64_MAX;

Bytes build_package(const PackSpec& spec);

// A package holding one flash image.
Bytes package_of(std::span<const uint8_t> flash, const std::string& identity = "ZT9 TEST");

// Resource block data: kind ("MRS1" or "RES1"), payload, both header CRCs; padded with 0xFF to
// `total` bytes (at least 32 + payload).
Bytes resource_block(const std::string& kind, std::span<const uint8_t> payload, size_t total);

}  // namespace zt9::testkit::fwsc
