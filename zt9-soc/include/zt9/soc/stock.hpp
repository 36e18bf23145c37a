// What boots a machine: the firmware's flash image, board, entry point and user-area settings.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zt9/soc/usr.hpp"

namespace zt9::soc {

// Which instrument a firmware is for.
struct Board {
    bool kpx = false;  // true: KPX-37; false: ZT-9

    // KPX-37 when the ASCII-upper-cased text begins with "KPX" or "TNB", or with "BRINDLEAF".
    static Board of_identity(std::string_view identity);

    const UsrLayout& usr_layout() const { return kpx ? USR_KPX37 : USR_ZT9; }

    friend bool operator==(const Board&, const Board&) = default;
};

inline constexpr Board BOARD_ZT9{false};
inline constexpr Board BOARD_KPX37{true};

struct Stock {
    static constexpr uint64_t FLASH_SIZE = 0x100000;
    static constexpr uint32_t DEFAULT_ENTRY = 0x2000120;  // without an "app.bin" head

    std::optional<uint64_t> usr;   // flash offset of the user area (the "USR" head's addr)
    std::vector<uint8_t> xip;      // the execute-in-place content: the app area from app_at, descrambled
    std::vector<uint8_t> flash;    // the flash image as stored, padded with 0xFF to at least FLASH_SIZE,
                                   // with the resource block, the KPX-37 trim defaults, the default
                                   // voices and the bank written in
    std::string identity;          // the firmware's identity text (Latin-1 bytes)
    uint64_t app_at = 0;           // flash offset of the app area (shown at 0x2000000)
    uint64_t plain_end = 0;        // end of the descrambled region: the flash controller's plain window
                                   // starts at its execute-in-place address
    UsrLayout usr_layout = USR_ZT9;
    uint32_t entry = DEFAULT_ENTRY;  // first instruction of cpu0
    uint16_t key = 0;                // the chip key
    Board board;
};

// Turns a ".fwsc" package and an optional DX7 voice bank into a Stock, or the reader's or the bank
// load's message.
std::expected<Stock, std::string> stock_from_package(std::span<const uint8_t> package,
                                                     std::optional<std::span<const uint8_t>> bank = std::nullopt);

}  // namespace zt9::soc
