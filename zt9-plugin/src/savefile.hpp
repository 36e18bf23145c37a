// The shared save file ".zt9save": one instrument's firmware package, its
// name and the flash sectors that differ from the package's own image, as
// compact JSON. The writer replaces the target only with a complete file.
#pragma once

#include "params.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace zt9::plugin::savefile {

inline constexpr uint64_t MAX_FILE = 16777216;
inline constexpr uint64_t MIN_PACKAGE = 960;
inline constexpr uint64_t MAX_PACKAGE = 8388608;
inline constexpr std::size_t MAX_NAME = 256;
inline constexpr std::size_t MAX_SECTORS = 256;

struct SaveData {
    std::string name;
    SharedBytes package;
    std::vector<Sector> sectors;
};

std::expected<void, std::string> validate_sectors(std::span<const Sector> sectors);
std::expected<void, std::string> validate(const SaveData& data);

std::expected<SaveData, std::string> read_with_firmware(const std::filesystem::path& path,
                                                        const std::optional<Firmware>& running);
std::expected<SaveData, std::string> decode_with_firmware(std::span<const uint8_t> bytes,
                                                          const std::optional<Firmware>& running);
std::expected<Bytes, std::string> encode(const SaveData& data);
std::expected<void, std::string> write(const std::filesystem::path& target, const SaveData& data);

// SHA-256 as 64 lower-case hexadecimal digits.
std::string hash(std::span<const uint8_t> bytes);
std::string io_error(const std::error_code& error);

}  // namespace zt9::plugin::savefile
