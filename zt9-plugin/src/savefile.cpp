/*
 * Converts save data to the JSON envelope of a .zt9save file and back, applying the same limits in
 * both directions. Reading starts in read_with_firmware(), which loads a bounded number of bytes
 * and either takes a .fwsc file whole as the package or hands the bytes to decode_with_firmware().
 * That checks the shape of the envelope, borrows the running firmware when the package is left
 * out, and finishes with validate() and a comparison of hashes. Writing validates and encodes
 * everything in memory before the target is replaced. Failures are returned as text in
 * std::expected.
 */
#include "savefile.hpp"

#include "b64.hpp"
#include "platform.hpp"
#include "sha256.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

namespace zt9::plugin::savefile {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

namespace {

// Written by encode() and compared for equality when decoding, so a change here makes existing
// saves unreadable.
constexpr char FORMAT[] = "zt9-emulator-save";

// Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx: "é" is C3
// A9, and only C3 is counted.
std::size_t characters(std::string_view s) {
    return std::size_t(std::count_if(s.begin(), s.end(), [](char c) { return (uint8_t(c) & 0xC0) != 0x80; }));
}

// The reader's complaint about a record of the wrong shape.
std::string shape(const char* what, const char* record) { return fmt::format("{}, expected struct {}", what, record); }

// Checks the JSON shape only; alignment, length and duplicates are left to validate_sectors().
// Both fields are looked for first because operator[] on a const object needs the key to exist.
std::expected<Sector, std::string> sector_of(const json& j) {
    if (!j.is_object()) return std::unexpected(shape("invalid type", "Sector"));
    for (const char* m : {"at", "data"})
        if (!j.contains(m)) return std::unexpected(fmt::format("missing field `{}` in struct Sector", m));
    const json& at = j["at"];
    // Negative numbers and fractions are not unsigned integers and fail here. The comparison is
    // made in 64 bits, so 4294967296 is refused and does not wrap to 0 in the cast below.
    if (!at.is_number_unsigned() || at.get<uint64_t>() > 0xFFFFFFFFu)
        return std::unexpected(shape("invalid value for `at`", "Sector"));
    if (!j["data"].is_string()) return std::unexpected(shape("invalid type for `data`", "Sector"));
    auto data = b64::decode(j["data"].get_ref<const std::string&>());
    if (!data) return std::unexpected(std::string("invalid Base64 in `data` of struct Sector"));
    return Sector{uint32_t(at.get<uint64_t>()), std::move(*data)};
}

}  // namespace

std::string hash(std::span<const uint8_t> bytes) {
    auto d = sha256(bytes);
    std::string s;
    // Two digits per byte keep leading zeros, so 5 becomes "05". Decoding compares the hash as
    // text, so the lower case matters as well.
    for (uint8_t b : d) s += fmt::format("{:02x}", b);
    return s;
}

std::string io_error(const std::error_code& error) {
    std::string text = error.message();
#if defined(__APPLE__)
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted)
        text += "; macOS keeps plugins out of Desktop, Documents, Downloads and iCloud Drive: move the file to "
                "~/Music or another folder in your home";
#endif
    return text;
}

// Offsets are multiples of 4096 up to 0xFFFFF, so the last one accepted is 0xFF000. That leaves
// 256 possible offsets, as many as MAX_SECTORS allows.
std::expected<void, std::string> validate_sectors(std::span<const Sector> sectors) {
    if (sectors.size() > MAX_SECTORS) return std::unexpected(std::string("too many flash sectors"));
    std::set<uint32_t> seen;
    for (const Sector& s : sectors) {
        if (s.at > 0xFFFFF || s.at % 4096 != 0 || s.data.size() != 4096)
            return std::unexpected(std::string("invalid flash sector offset or length"));
        if (!seen.insert(s.at).second) return std::unexpected(std::string("duplicate flash sector"));
    }
    return {};
}

std::expected<void, std::string> validate(const SaveData& data) {
    // A null package counts as size 0 and fails the minimum. After success the package can
    // therefore be dereferenced, which encode() and the hash check in decode_with_firmware() rely
    // on.
    uint64_t size = data.package ? data.package->size() : 0;
    if (size < MIN_PACKAGE || size > MAX_PACKAGE) return std::unexpected(std::string("invalid firmware package size"));
    if (characters(data.name) > MAX_NAME) return std::unexpected(std::string("save name too long"));
    return validate_sectors(data.sectors);
}

std::expected<SaveData, std::string> read_with_firmware(const std::filesystem::path& path,
                                                        const std::optional<Firmware>& running) {
    FILE* f = std::fopen(path.string().c_str(), "rb");
    if (!f) return std::unexpected(io_error(std::error_code(errno, std::generic_category())));
    Bytes bytes;
    std::vector<uint8_t> chunk(1 << 16);
    // Reads at most one byte more than MAX_FILE, enough to tell that a file is too large without
    // loading the rest of it. A file of exactly 16777216 bytes fills 256 chunks, and the next pass
    // asks for a single byte.
    while (bytes.size() <= MAX_FILE) {
        std::size_t want = std::min<std::size_t>(chunk.size(), MAX_FILE + 1 - bytes.size());
        std::size_t n = std::fread(chunk.data(), 1, want, f);
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + std::ptrdiff_t(n));
        // A short read is either the end of the file or an error, and ferror() tells them apart.
        if (n < want) {
            if (std::ferror(f)) {
                // errno is kept before fclose(), which may change it.
                int err = errno;
                std::fclose(f);
                return std::unexpected(io_error(std::error_code(err, std::generic_category())));
            }
            break;
        }
    }
    std::fclose(f);
    if (bytes.size() > MAX_FILE) return std::unexpected(std::string("save file too large"));

    std::string ext = path.extension().string();
    // Lowers ASCII letters only, whatever the locale, so ".FWSC" is recognised too.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; });
    // A bare firmware file has no envelope: its stem becomes the name, there are no sectors, and
    // neither `running` nor a hash plays a part.
    if (ext == ".fwsc") {
        SaveData d;
        d.name = path.stem().string();
        d.package = std::make_shared<const Bytes>(std::move(bytes));
        if (auto v = validate(d); !v) return std::unexpected(v.error());
        return d;
    }
    return decode_with_firmware(bytes, running);
}

std::expected<SaveData, std::string> decode_with_firmware(std::span<const uint8_t> bytes,
                                                          const std::optional<Firmware>& running) {
    // Repeated here because this function can also be called directly with bytes that did not come
    // through read_with_firmware().
    if (bytes.size() > MAX_FILE) return std::unexpected(std::string("save file too large"));
    std::string error;
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto parsed = parse_json(text, &error);
    auto invalid = [](const std::string& why) { return std::unexpected(fmt::format("invalid .zt9save: {}", why)); };
    if (!parsed) return invalid(error);
    const json& j = *parsed;
    if (!j.is_object()) return invalid(shape("invalid type", "Envelope"));
    // Presence is settled before the fields are indexed below. "package" is not in the list
    // because a save may leave it out.
    for (const char* m : {"format", "version", "hash", "name", "sectors"})
        if (!j.contains(m)) return invalid(fmt::format("missing field `{}` in struct Envelope", m));
    if (!j["format"].is_string()) return invalid(shape("invalid type for `format`", "Envelope"));
    // Any whole number that fits 32 bits passes as a shape. Version 2 is thus reported further
    // down as unsupported, not as a malformed envelope.
    if (!j["version"].is_number_integer() || (j["version"].is_number_integer() && !j["version"].is_number_unsigned() &&
                                              j["version"].get<int64_t>() < 0) ||
        j["version"].get<uint64_t>() > 0xFFFFFFFFu)
        return invalid(shape("invalid value for `version`", "Envelope"));
    if (!j["hash"].is_string()) return invalid(shape("invalid type for `hash`", "Envelope"));
    if (!j["name"].is_string()) return invalid(shape("invalid type for `name`", "Envelope"));
    if (!j["sectors"].is_array()) return invalid(shape("invalid type for `sectors`", "Envelope"));
    std::vector<Sector> sectors;
    for (const json& e : j["sectors"]) {
        auto s = sector_of(e);
        if (!s) return invalid(s.error());
        sectors.push_back(std::move(*s));
    }
    SharedBytes package;
    // A missing "package" and an explicit null mean the same: use the running firmware.
    if (j.contains("package") && !j["package"].is_null()) {
        if (!j["package"].is_string()) return invalid(shape("invalid type for `package`", "Envelope"));
        auto p = b64::decode(j["package"].get_ref<const std::string&>());
        if (!p) return invalid("invalid Base64 in `package` of struct Envelope");
        package = std::make_shared<const Bytes>(std::move(*p));
    }
    if (j["format"].get<std::string>() != FORMAT || j["version"].get<uint64_t>() != 1)
        return std::unexpected(std::string("unsupported emulator save format or version"));
    if (!package) {
        // At this point it is only known that some firmware is loaded; whether it is the matching
        // one is decided by the hash comparison below.
        if (!running || !running->pkg || running->pkg->empty())
            return std::unexpected(std::string("load the matching .fwsc firmware first, then import this save again"));
        package = running->pkg;
    }
    SaveData d{j["name"].get<std::string>(), package, std::move(sectors)};
    if (auto v = validate(d); !v) return std::unexpected(v.error());
    // Comes after validate(), which has established that there is a package of acceptable size to
    // hash.
    if (hash(*d.package) != j["hash"].get<std::string>()) return std::unexpected(std::string("firmware hash mismatch"));
    return d;
}

std::expected<Bytes, std::string> encode(const SaveData& data) {
    if (auto v = validate(data); !v) return std::unexpected(v.error());
    try {
        // The ordered variant keeps the fields in the order they are set here, where
        // nlohmann::json would sort them by key.
        ojson j;
        j["format"] = FORMAT;
        j["version"] = 1;
        j["hash"] = hash(*data.package);
        j["name"] = data.name;
        // The package is embedded on every export, so a file written here can be imported with no
        // firmware running.
        j["package"] = b64::encode(*data.package);
        ojson sectors = ojson::array();
        for (const Sector& s : data.sectors) {
            ojson e;
            e["at"] = s.at;
            e["data"] = b64::encode(s.data);
            sectors.push_back(std::move(e));
        }
        j["sectors"] = std::move(sectors);
        // dump() throws if a string is not valid UTF-8, which validate() does not check for the
        // name. The handler below turns that into an error text.
        std::string text = j.dump();
        return Bytes(text.begin(), text.end());
    } catch (const json::exception& e) {
        return std::unexpected(fmt::format("could not encode save: {}", e.what()));
    }
}

// The save is encoded completely before the file system is touched, so data that fails validation
// leaves the target as it was.
std::expected<void, std::string> write(const std::filesystem::path& target, const SaveData& data) {
    auto bytes = encode(data);
    if (!bytes) return std::unexpected(bytes.error());
    if (auto ec = platform::replace_file(target, *bytes)) return std::unexpected(io_error(ec));
    return {};
}

}  // namespace zt9::plugin::savefile
