/*
 * Models a serial flash chip together with the two SPI registers that drive it. Each write to the
 * data register clocks one byte through transfer, which reads its meaning from its position since
 * set_cs selected the chip. An erase acts as soon as its address is complete, while a page program
 * is only buffered and takes effect when set_cs deselects. Both pass through cut, which can
 * shorten or suppress them, and report to mark_changed, whose merged range take_changed hands out
 * once.
 */
#include "zt9/soc/spiflash.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace zt9::soc::spiflash {

namespace {

constexpr uint8_t NO_ANSWER = 0xFF;
constexpr char UNIQUE_ID[4] = {'Z', 'T', '9', '-'};

}  // namespace

// Takes decimal digits after at most one plus sign: "+12" gives 12, while "", "+", "-1" and
// "4294967296" give nullopt. Checking the limit after each digit keeps v small enough that the
// next multiplication cannot overflow 64 bits.
std::optional<uint32_t> parse_flash_cut(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    }
    return static_cast<uint32_t>(v);
}

Switches Switches::from_env() {
    Switches s;
    s.trace = std::getenv("ZT9_FLASH_TRACE") != nullptr;
    if (const char* cut = std::getenv("ZT9_FLASH_CUT")) s.cut_at = parse_flash_cut(cut);
    return s;
}

void SpiFlash::write(uint32_t addr, uint32_t value) {
    if (addr == SPI0_CONTROL) {
        // CONTROL_CLEAR_DONE acts once and is not stored. Without it the old DONE bit survives,
        // and the value written for DONE itself is ignored.
        if (value & CONTROL_CLEAR_DONE)
            control = value & ~(CONTROL_CLEAR_DONE | CONTROL_DONE);
        else
            control = (value & ~CONTROL_DONE) | (control & CONTROL_DONE);
    } else if (addr == SPI0_DATA) {
        uint8_t byte = static_cast<uint8_t>(value);
        uint8_t answer = transfer(byte);
        // The transfer happens either way; without CONTROL_ANSWER the data register reads back the
        // byte just sent.
        response = (control & CONTROL_ANSWER) ? answer : byte;
        control |= CONTROL_DONE;
    }
}

uint32_t SpiFlash::read(uint32_t addr) const {
    if (addr == SPI0_CONTROL) return control;
    if (addr == SPI0_DATA) return response;
    return 0;
}

uint8_t SpiFlash::transfer(uint8_t byte) {
    if (!selected) return NO_ANSWER;
    // Position 0 is the command byte, so address bytes sit at positions 1 to 3, high byte first.
    uint64_t pos = index++;
    if (pos == 0) {
        command = byte;
        address = 0;
        if (byte == CMD_WRITE_ENABLE) write_enable = true;
        if (byte == CMD_WRITE_DISABLE) write_enable = false;
        return NO_ANSWER;
    }
    auto shift_address = [&] { address = (address << 8) | byte; };
    // Reads that run past the end continue at offset 0.
    auto at = [&](uint64_t n) { return data[(uint64_t{address} + n) % FLASH_SIZE]; };
    switch (command) {
    case CMD_READ_STATUS1: return write_enable ? 0x02 : 0x00;
    case CMD_READ_STATUS2: return 0x00;
    case CMD_READ:
        if (pos <= 3) {
            shift_address();
            return NO_ANSWER;
        }
        return at(pos - 4);
    case CMD_FAST_READ:
        if (pos <= 3) {
            shift_address();
            return NO_ANSWER;
        }
        if (pos == 4) return NO_ANSWER;  // dummy byte
        return at(pos - 5);
    case CMD_PAGE_PROGRAM:
        // Bytes from position 4 on are collected until set_cs deselects the chip; those beyond
        // FLASH_SIZE are dropped.
        if (pos <= 3)
            shift_address();
        else if (program_buffer.size() < FLASH_SIZE)
            program_buffer.push_back(byte);
        return NO_ANSWER;
    case CMD_SECTOR_ERASE:
    case CMD_BLOCK_ERASE:
        if (pos <= 3) {
            shift_address();
            // Runs exactly once, on the last address byte, without waiting for deselect.
            if (pos == 3) erase(command == CMD_SECTOR_ERASE ? SECTOR_SIZE : BLOCK_SIZE);
        }
        return NO_ANSWER;
    case CMD_READ_JEDEC_ID: return pos <= 3 ? jedec_id[pos - 1] : NO_ANSWER;
    case CMD_READ_UNIQUE_ID:
        if (pos <= 4) return NO_ANSWER;  // dummy bytes
        return static_cast<uint8_t>(UNIQUE_ID[(pos - 5) % 4]);
    default: return NO_ANSWER;
    }
}

// Counts erases and programs and returns how many of n bytes take effect. With cut_at 3 and
// 256-byte programs, the first two change 256 bytes, the third 128 and later ones none; cut_at 0
// stops them all. The count saturates, since a wrap to 0 would let writes through again.
uint64_t SpiFlash::cut(uint64_t n) {
    if (cut_count < std::numeric_limits<uint32_t>::max()) ++cut_count;
    if (!cut_at) return n;
    if (cut_count > *cut_at) return 0;
    if (cut_count == *cut_at) return n / 2;
    return n;
}

// Keeps one range spanning all changes, so untouched bytes between them count too: 0..256 and
// 4096..8192 become 0..8192.
void SpiFlash::mark_changed(uint64_t start, uint64_t end) {
    if (start >= end) return;
    if (changed)
        changed = Range{std::min(changed->start, start), std::max(changed->end, end)};
    else
        changed = Range{start, end};
    ++generation;
}

void SpiFlash::erase(uint32_t size) {
    if (!write_enable) return;
    // Used up even when cut then suppresses the erase.
    write_enable = false;
    if (size == 0) return;
    uint64_t n = cut(size);
    if (n == 0) return;
    // Rounds down to the start of the unit: address 0x1234 with size 0x1000 erases from 0x1000.
    uint64_t start = (uint64_t{address} % FLASH_SIZE) / size * size;
    uint64_t end = std::min<uint64_t>(start + n, FLASH_SIZE);
    std::fill(data.begin() + static_cast<std::ptrdiff_t>(start),
              data.begin() + static_cast<std::ptrdiff_t>(end), uint8_t{0xFF});
    mark_changed(start, end);
    ++operations;
}

void SpiFlash::set_cs(bool select) {
    if (!select && selected) {
        if (trace && index > 0)
            fmt::print(stderr, "flash cmd {:02x} addr {:06x} bytes {}\n", command, address, index);
        if (command == CMD_PAGE_PROGRAM) {
            uint64_t n = cut(program_buffer.size());
            uint64_t start = uint64_t{address} % FLASH_SIZE;
            // Programming can only turn 1 bits into 0; getting them back takes an erase.
            for (uint64_t i = 0; i < n; ++i) data[(start + i) % FLASH_SIZE] &= program_buffer[i];
            if (n > 0) {
                // A program that runs past the end wraps to offset 0: the whole
                // flash counts as changed so that the wrapped bytes are seen too.
                if (start + n > FLASH_SIZE)
                    mark_changed(0, FLASH_SIZE);
                else
                    mark_changed(start, start + n);
                ++operations;
            }
            program_buffer.clear();
            write_enable = false;
        }
    } else if (select && !selected) {
        command = 0;
        index = 0;
        program_buffer.clear();
    }
    selected = select;
}

std::optional<Range> SpiFlash::take_changed() {
    std::optional<Range> r = changed;
    changed.reset();
    return r;
}

bool SpiFlash::load(uint64_t offset, std::span<const uint8_t> bytes) {
    // Comparing with the room left avoids an overflowing sum. Bytes are then replaced outright,
    // without write enable, cut or the AND of a program.
    if (offset > FLASH_SIZE || bytes.size() > FLASH_SIZE - offset) return false;
    std::copy(bytes.begin(), bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(offset));
    mark_changed(offset, offset + bytes.size());
    return true;
}

}  // namespace zt9::soc::spiflash
