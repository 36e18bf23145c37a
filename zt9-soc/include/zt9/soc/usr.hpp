// The user area ("USR") of the flash: default voices, DX7 32-voice banks, KPX-37 trim defaults.
//
// All of these work on the flash image in memory before a machine starts.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace zt9::soc {

// Where a board's user area holds its voices, as offsets from the USR base.
struct UsrLayout {
    uint64_t voices_at = 0;      // the voice block: 128 slots of 128 bytes
    uint64_t ext_at = 0;         // the extension block
    uint64_t ext_per_voice = 0;  // extension bytes per voice slot
    uint64_t ext_extra = 0;      // bytes after the 128 extension records

    friend bool operator==(const UsrLayout&, const UsrLayout&) = default;
};

inline constexpr UsrLayout USR_ZT9{0x4000, 0x10000, 59, 0};
inline constexpr UsrLayout USR_KPX37{0, 0x4000, 163, 128};

}  // namespace zt9::soc

namespace zt9::soc::fwsc {

inline constexpr uint64_t USR_SLOTS = 128;
inline constexpr uint64_t VOICE_BYTES = 128;
inline constexpr uint64_t BANK_VOICES = 32;

// The default voice of a slot (0..127): slots 0-7 the eight default voices, the rest INIT VOICE.
std::span<const uint8_t, 128> default_voice(uint64_t slot);

// Writes the default voices and a zeroed extension block when the whole voice block is erased
// (all 0xFF) and both blocks lie in the image; true when it wrote them.
bool usr_fill_defaults(std::span<uint8_t> flash, uint64_t usr, const UsrLayout& layout);

// Loads a DX7 32-voice bank (a system-exclusive message of at least 4104 bytes, or 4096 bytes of
// voice data) into the slots from `slot` on, as many as fit below slot 128; 0xFF bytes in those
// slots' extension records become 0. The number of voices loaded, or "not a DX7 32-voice bank
// (4104-byte sysex or 4096 bytes)" or "USR area past the flash".
std::expected<uint64_t, std::string> usr_load_syx(std::span<uint8_t> flash, uint64_t usr, const UsrLayout& layout,
                                                  std::span<const uint8_t> bank, uint64_t slot);

// KPX-37 trim data: 54 records of five u16 values at 0xC1008 and the tag "trimdat\0" at 0xC1224.
inline constexpr uint64_t TRIM_AT = 0xC1008;
inline constexpr uint64_t TRIM_TAG_AT = 0xC1224;
inline constexpr uint64_t TRIM_END = 0xC122C;

// Writes the KPX-37 trim defaults unless the image is shorter than TRIM_END or already carries the
// tag; true when it wrote them.
bool kpx_trim_fill_defaults(std::span<uint8_t> flash);

}  // namespace zt9::soc::fwsc
