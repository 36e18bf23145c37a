// The instrument's 1 MiB SPI NOR flash and the SPI0 port in front of it.
//
// The firmware reads, erases and programs its flash through SPI0 (control
// register 0x11C00, data register 0x11C08) with the chip select on GPIO port D
// data bit 0 (active low). `SpiFlash` owns the flash contents and runs the
// flash's command state machine. After each erase or program it reports the
// changed range, which the chip consumes to refresh its execute-in-place view
// (`take_changed`), and it moves the write generation, so that code decoded or
// compiled from the old contents can be dropped.
//
// A power-cut test (ZT9_FLASH_CUT=N) lets the N-th erase or program stop half
// way and drops every later one; ZT9_FLASH_TRACE writes one line per selection.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace zt9::soc::spiflash {

inline constexpr std::size_t FLASH_SIZE = 0x100000;  // 1 MiB
inline constexpr uint32_t SECTOR_SIZE = 0x1000;      // 4 KiB
inline constexpr uint32_t BLOCK_SIZE = 0x10000;      // 64 KiB

// SPI0 registers.
inline constexpr uint32_t SPI0_CONTROL = 0x11C00;
inline constexpr uint32_t SPI0_DATA = 0x11C08;
// Control bits: 12 = the data register reads back the flash's answer (else the
// byte written); 14 = clear the done bit (written only); 15 = transfer done.
inline constexpr uint32_t CONTROL_ANSWER = 1u << 12;
inline constexpr uint32_t CONTROL_CLEAR_DONE = 1u << 14;
inline constexpr uint32_t CONTROL_DONE = 1u << 15;

// Flash commands.
inline constexpr uint8_t CMD_WRITE_ENABLE = 0x06;
inline constexpr uint8_t CMD_WRITE_DISABLE = 0x04;
inline constexpr uint8_t CMD_READ_STATUS1 = 0x05;
inline constexpr uint8_t CMD_READ_STATUS2 = 0x35;
inline constexpr uint8_t CMD_READ = 0x03;
inline constexpr uint8_t CMD_FAST_READ = 0x0B;
inline constexpr uint8_t CMD_PAGE_PROGRAM = 0x02;
inline constexpr uint8_t CMD_SECTOR_ERASE = 0x20;
inline constexpr uint8_t CMD_BLOCK_ERASE = 0xD8;
inline constexpr uint8_t CMD_READ_JEDEC_ID = 0x9F;
inline constexpr uint8_t CMD_READ_UNIQUE_ID = 0x4B;

// The switches read from the environment when a flash is built.
struct Switches {
    bool trace = false;             // ZT9_FLASH_TRACE present
    std::optional<uint32_t> cut_at; // ZT9_FLASH_CUT
    static Switches from_env();
};

// ZT9_FLASH_CUT's value: a decimal u32 with an optional leading "+"; anything
// else gives nothing (the test stays off).
std::optional<uint32_t> parse_flash_cut(std::string_view text);

// A flash byte range [start, end).
struct Range {
    uint64_t start = 0, end = 0;
    friend bool operator==(const Range&, const Range&) = default;
};

struct SpiFlash {
    std::vector<uint8_t> data = std::vector<uint8_t>(FLASH_SIZE, 0xFF);
    // The range changed by erases and programs since the chip last took it.
    std::optional<Range> changed;
    std::vector<uint8_t> program_buffer;  // data bytes of the current page program
    bool selected = false;
    uint8_t command = 0;    // first byte of the current selection
    uint64_t index = 0;     // bytes transferred in the current selection, command included
    uint32_t address = 0;   // address bytes shifted in, big-endian
    bool write_enable = false;
    uint32_t control = 0;   // SPI0 control as read back
    uint32_t response = 0;  // SPI0 data as read back
    uint64_t operations = 0;  // erases and programs carried out
    // Moves on every change of the contents (erase, program, load).
    uint32_t generation = 0;
    uint32_t cut_count = 0;   // erases and programs counted for the power-cut test
    std::optional<uint32_t> cut_at;
    bool trace = false;
    std::array<uint8_t, 3> jedec_id = {0x85, 0x60, 0x14};

    // An erased flash with the switches of the environment.
    SpiFlash() : SpiFlash(Switches::from_env()) {}
    explicit SpiFlash(Switches switches) : cut_at(switches.cut_at), trace(switches.trace) {}

    // A register write: SPI0_CONTROL or SPI0_DATA; other addresses are ignored.
    void write(uint32_t addr, uint32_t value);
    // A register read: the control word, the data read-back, 0 for others.
    uint32_t read(uint32_t addr) const;
    // The chip select (true = selected). A release finishes a page program.
    void set_cs(bool select);
    // With the write enable set: erases the `size`-aligned range (SECTOR_SIZE
    // or BLOCK_SIZE) that holds the current address. Clears the write enable.
    void erase(uint32_t size);

    // Takes the pending changed range, leaving none.
    std::optional<Range> take_changed();

    // Copies bytes into the flash at offset (a restored sector, a loaded flash
    // file), marks them changed and moves the generation. Returns false and
    // changes nothing when the bytes do not fit in the flash.
    bool load(uint64_t offset, std::span<const uint8_t> bytes);

private:
    uint8_t transfer(uint8_t byte);
    void mark_changed(uint64_t start, uint64_t end);
    // The number of bytes of an n-byte erase or program that the power-cut test
    // lets through (counting the operation).
    uint64_t cut(uint64_t n);
};

}  // namespace zt9::soc::spiflash
