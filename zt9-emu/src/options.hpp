// The command line of zt9-emu: the run options, their parser, the usage text and the checks
// that follow a successful parse.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zt9::emu {

inline constexpr uint32_t RAM_BASE = 0x1C00000;
inline constexpr uint32_t XIP_BASE = 0x2000000;
// Main RAM may fill the room up to the execute-in-place window.
inline constexpr uint64_t RAM_MAX = XIP_BASE - RAM_BASE;  // 4194304

// `--dump ADDR N`: N words from ADDR at the end of the run.
struct Dump {
    uint32_t addr = 0;
    uint32_t count = 0;
    bool operator==(const Dump&) const = default;
};

// The parsed run options.
struct Args {
    std::optional<uint64_t> trace;        // --trace K
    std::optional<uint64_t> ms;           // --ms MS
    std::optional<double> flaky_core1;    // --flaky-core1 RATE (0..1)
    std::optional<uint64_t> seed;         // --seed N
    std::string bin;                      // --bin APP.bin
    std::vector<std::string> keys;        // --keys SCRIPT, one item each
    std::vector<uint64_t> snap;           // --snap MS,MS
    std::optional<std::string> flash;     // --flash DECRYPTED.bin
    std::optional<std::string> raw_flash; // --raw-flash CHIP.bin
    std::optional<std::string> fwsc;      // --fwsc FIRMWARE.fwsc
    std::optional<std::string> syx;       // --syx BANK.syx
    std::optional<std::string> wav;       // --wav OUT.wav
    std::optional<uint32_t> watch;        // --watch ADDR
    std::optional<uint32_t> break_pc;     // --break-pc ADDR
    uint64_t steps = 5000000;             // --steps N
    uint64_t ram = 0x100000;              // --ram BYTES
    std::optional<Dump> dump;             // --dump ADDR N
    uint32_t entry = XIP_BASE;            // --entry ADDR
    bool quiet = false;                   // --quiet
    bool cpu1_survives = false;           // --cpu1-survives
    uint8_t flash_chip = 0;               // --flash-chip NAME: 0 the stock Puya P25Q80, 1 the UC25HQ80
};

// The 27 lines of the usage text, without a final line end.
extern const std::string_view USAGE;

// An address in hexadecimal: every leading "0x" stripped (lower-case x only), then at most 32
// bits of hexadecimal digits in either case after an optional '+'.
std::optional<uint32_t> parse_hex(std::string_view s);

// The run options from the arguments after the program name; none for a usage error: no
// argument, an unknown option, a missing or unparsable value, or neither --bin nor --fwsc.
std::optional<Args> parse_args(std::span<const std::string> args);

// The checks after a successful parse, in order: the message of the first that fails
// ("error: ..."), else none.
std::optional<std::string> check_args(const Args& args);

// The message of a --keys item that the key-script parser refuses.
std::string bad_keys_message(std::string_view item);

}  // namespace zt9::emu
