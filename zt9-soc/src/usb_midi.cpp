// USB-MIDI 1.0 event packets both ways, and the debug text of the host's events.

#include "zt9/soc/usb.hpp"

#include "zt9/core/text.hpp"

#include <fmt/format.h>

namespace zt9::soc::usb {

std::string UsbEvent::debug() const {
    if (auto* c = get_if<Configured>())
        return fmt::format("Configured {{ product: {}, vid: {}, pid: {} }}", core::quoted(c->product), c->vid, c->pid);
    if (auto* f = get_if<Failed>()) return fmt::format("Failed({})", core::quoted(f->text));
    return "Detached";
}

void Usb::midi_send(std::span<const uint8_t> m) {
    if (m.empty()) return;
    const uint8_t status = m[0];
    auto one = [&](uint8_t cin) {
        Packet p{cin, 0, 0, 0};
        for (std::size_t k = 0; k < 3 && k < m.size(); ++k) p[k + 1] = m[k];
        to_device.push_back(p);
    };
    if (status == 0xF0) {
        // Pieces of 3 bytes; the last one says how many of its bytes end the
        // message when its last byte is F7.
        for (std::size_t at = 0; at < m.size(); at += 3) {
            const std::size_t n = std::min<std::size_t>(3, m.size() - at);
            const bool last = at + n == m.size();
            Packet p{0x4, 0, 0, 0};
            for (std::size_t k = 0; k < n; ++k) p[k + 1] = m[at + k];
            if (last && m[at + n - 1] == 0xF7) p[0] = uint8_t(0x4 + n);
            to_device.push_back(p);
        }
        return;
    }
    if (status >= 0x80 && status <= 0xEF) return one(status >> 4);
    switch (status) {
    case 0xF1: case 0xF3: return one(0x2);
    case 0xF2: return one(0x3);
    case 0xF6: case 0xF7: return one(0x5);
    default: break;
    }
    if (status >= 0xF8) return one(0xF);
    // A data byte (running status), F4 or F5: nothing to send.
}

std::vector<std::vector<uint8_t>> Usb::midi_take() {
    std::vector<std::vector<uint8_t>> out;
    auto bytes = [](const Packet& p, std::size_t n) { return std::vector<uint8_t>(p.begin() + 1, p.begin() + 1 + n); };
    while (!from_device.empty()) {
        const Packet p = from_device.front();
        from_device.pop_front();
        switch (p[0] & 0x0F) {
        case 0x2: case 0xC: case 0xD: out.push_back(bytes(p, 2)); break;
        case 0x3: case 0x8: case 0x9: case 0xA: case 0xB: case 0xE: out.push_back(bytes(p, 3)); break;
        case 0xF: out.push_back(bytes(p, 1)); break;
        case 0x4:
            // A device that never ends its message must not grow the buffer
            // without bound: the bytes past the limit are dropped.
            for (std::size_t k = 1; k <= 3 && sysex.size() < SYSEX_LIMIT; ++k) sysex.push_back(p[k]);
            break;
        case 0x5: case 0x6: case 0x7: {
            const std::size_t n = (p[0] & 0x0F) - 4u;
            if (!sysex.empty() || p[1] == 0xF0) {
                sysex.insert(sysex.end(), p.begin() + 1, p.begin() + 1 + std::ptrdiff_t(n));
                out.push_back(std::exchange(sysex, {}));
            } else {
                out.push_back(bytes(p, n));
            }
            break;
        }
        default: break;  // 0x0, 0x1: reserved
        }
    }
    return out;
}

}  // namespace zt9::soc::usb
