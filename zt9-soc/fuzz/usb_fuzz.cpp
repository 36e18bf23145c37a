// Fuzz entry over the USB host model: the input scripts a fake device with
// its own descriptor tables, packets and register writes between frames. A
// memory fault is caught by the sanitizers; a broken property of the host
// stops the program.
#include "../tests/usb_fake.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace zt9::soc::usb;
using namespace zt9::soc::usb::test;

void require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "usb fuzz: %s\n", what);
    std::abort();
}

// Reads the input front to back; past its end every value is 0.
struct Input {
    const uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    bool done() const { return at >= size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint32_t u32() {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) v |= uint32_t(byte()) << (8 * k);
        return v;
    }
    Bytes bytes(std::size_t n) {
        Bytes b;
        for (std::size_t k = 0; k < n && !done(); ++k) b.push_back(byte());
        return b;
    }
};

// A descriptor table: kept, mutated in a few bytes, or replaced by input bytes.
void table(Input& in, Bytes& t, std::size_t most) {
    switch (in.byte() % 4) {
    case 0: return;
    case 1:
        for (int k = in.byte() % 6; k > 0 && !t.empty(); --k) t[in.byte() % t.size()] = in.byte();
        return;
    case 2: t.resize(in.byte() % (t.size() + 8)); return;
    default: t = in.bytes(in.byte() % most); return;
    }
}

}  // namespace

// Returns what the run reached: bit 0 a configured device, bit 1 audio
// streaming, bit 2 MIDI both ways.
int zt9_usb_fuzz_one(const uint8_t* data, std::size_t size) {
    Input in{data, size};
    Rig rig;
    Usb& usb = rig.usb;
    FakeDevice& dev = rig.dev;
    usb.sie_cost = 1 + in.byte() % 4;
    switch (in.byte() % 3) {
    case 1: dev.config = configuration(midi_interface()); break;
    case 2: dev.config = audio_config(format_list(2, 2, {48000, 44100})); break;
    default: break;
    }
    table(in, dev.device, 80);
    table(in, dev.config, 400);
    table(in, dev.strings[2], 300);
    table(in, dev.strings[0], 10);
    dev.iso_in = in.byte() & 1;
    if (in.byte() & 1) usb.wanted_rate = in.u32() & 0xFFFFFF;

    int frames = 0;
    int reached = 0;
    auto frame = [&] {
        dev.frame();
        ++frames;
        if (usb.state.kind == HostState::Configured) reached |= 1;
        if (usb.audio_phase == 3) reached |= 2;
        if (usb.midi_in_count && usb.midi_out_count) reached |= 4;
        require(usb.frame_number <= 0x7FF, "frame number past 11 bits");
        require(usb.function_address <= 0x7F, "function address past 7 bits");
        require(usb.index <= 0x0F, "index past 4 bits");
    };
    while (!in.done() && frames < 30000) {
        switch (in.byte() % 12) {
        case 0: case 1: case 2: frame(); break;
        case 3:
            for (int k = 20 * (1 + in.byte() % 8); k > 0; --k) frame();
            break;
        case 4: usb.write(BASE + (in.byte() & 0x3F), in.u32(), dev.now); break;
        case 5: dev.sie_write(in.byte() & 0x3F, in.byte()); break;
        case 6: dev.sie_read(in.byte() & 0x3F); break;
        case 7: dev.midi_in.push_back(in.bytes(in.byte() % 80)); break;
        case 8: dev.audio.push_back(in.bytes((in.byte() | in.byte() << 8) % 1100)); break;
        case 9: {
            usb.midi_send(in.bytes(in.byte() % 24));
            for (const auto& m : usb.midi_take()) require(!m.empty() && m.size() <= SYSEX_LIMIT + 3, "message size");
            break;
        }
        case 10: dev.pull_up = in.byte() & 1; break;
        default: {
            // The firmware lets its endpoint buffers point anywhere.
            static constexpr uint32_t regs[] = {0x11818, 0x1181C, 0x11820, 0x11824, 0x11828, 0x1182C, 0x11830,
                                                0x11838, 0x1183C, 0x11808, 0x1180C, 0x11810, 0x11814, 0x11834};
            usb.write(regs[in.byte() % std::size(regs)], in.u32(), dev.now);
            break;
        }
        }
    }
    // Whatever happened, the host still ends a transfer within its limit and
    // its events say what it did.
    for (const UsbEvent& e : usb.take_events()) require(!e.debug().empty(), "event without a text");
    require(usb.sysex.size() <= SYSEX_LIMIT, "system-exclusive buffer past its limit");
    if (usb.transfer) require(usb.transfer->retries <= RETRY_LIMIT, "retries past the limit");
    return reached;
}

#ifdef ZT9_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zt9_usb_fuzz_one(data, size);
    return 0;
}
#endif
