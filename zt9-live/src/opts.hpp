// The command line of zt9-live: the options, their values and the checks of how they combine.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zt9::live {

// The usage text (without a final line feed).
extern const std::string_view USAGE;

inline constexpr std::string_view DEFAULT_BIN = "work/kestrin_xip.bin";
inline constexpr uint32_t DEFAULT_ENTRY = 0x02000120;

// One field per option, starting from the defaults; a repeated option keeps its last value.
struct Opts {
    std::optional<std::string> fwsc;             // firmware package (also set by --fw)
    std::string bin = std::string(DEFAULT_BIN);  // raw execute-in-place image
    uint32_t entry = DEFAULT_ENTRY;
    std::string firmware_name = "Kestrin";
    uint64_t mhz = 240;
    std::optional<std::string> syx;
    std::string midi = "all";
    uint8_t midi_ch = 0;
    std::optional<std::string> flash;
    bool usb = false;
    std::string theme = "default";
    double latency_ms = 50.0;
    std::optional<uint32_t> buffer;
    bool exclusive = false;
    bool uc25hq80 = false;  // --flash-chip: the UC25HQ80 part instead of the stock P25Q80
    std::string map = "auto";
    bool midi_log = false;
    std::optional<double> flaky_core1;
    std::optional<uint64_t> seed;
    bool cpu1_survives = false;
    std::optional<uint16_t> remote;
    std::optional<std::string> host;  // an address literal; "localhost" becomes 127.0.0.1
    bool headless = false;
    std::optional<uint64_t> bench;
    std::optional<uint64_t> shot;
    std::optional<std::string> record;
    bool lcd_only = false;
    // The command line held at least one argument (the load error then leaves out the usage).
    bool any_arguments = false;
};

// How a command line ends without a run: the exit status and what goes to each stream.
struct Exit {
    int status = 0;
    std::string out;
    std::string err;
    friend bool operator==(const Exit&, const Exit&) = default;
};

// The version line of this program, and the build staleness check against the checkout of its
// sources.
std::string version_line();
std::optional<std::string> build_stale();

// The whole command line (without the program name): the version and help requests, the
// options, --fw's catalog (read from "web/firmwares.json" in the current folder) and the checks
// of their combinations. `stale` is the build staleness check, asked only for a version request.
std::variant<Opts, Exit> parse_command_line(const std::vector<std::string>& args,
                                            std::optional<std::string> (*stale)());

// The firmware name a package path gives: its file stem ("" when it has none).
std::string package_name(std::string_view path);
// The firmware name a raw image path gives: after the last '/', without trailing ".bin"s, then
// without trailing ".xip"s.
std::string image_name(std::string_view path);

}  // namespace zt9::live
