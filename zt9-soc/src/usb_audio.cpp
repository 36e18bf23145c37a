// USB audio: finding the device's isochronous IN stream, selecting it, asking
// for the wanted rate and reading one packet a frame into 16-bit samples.

#include "zt9/soc/usb.hpp"

#include <fmt/format.h>

namespace zt9::soc::usb {

namespace {

uint32_t le24(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16; }

}  // namespace

bool AudioStream::offers(uint32_t rate) const {
    for (uint32_t r : rates)
        if (r == rate) return true;
    return continuous && minimum <= rate && rate <= maximum;
}

uint32_t AudioStream::default_rate() const {
    if (!rates.empty()) return rates.front();
    return continuous ? minimum : 0;
}

// Walks the descriptors by their length bytes. An interface descriptor opens a candidate, a format
// descriptor fills it, and the class descriptor following an isochronous IN endpoint completes it;
// the first complete one is returned.
std::optional<AudioStream> find_audio(std::span<const uint8_t> c) {
    if (c.size() < 2) return std::nullopt;
    std::optional<AudioStream> cand;
    bool out_seen = false;
    bool after_in = false;
    uint8_t in_addr = 0;
    uint16_t in_size = 0;
    // The endpoint stays 0 until its class descriptor is seen, so it doubles as the completion
    // mark. An isochronous OUT endpoint rules the setting out.
    auto complete = [&] { return cand && cand->endpoint != 0 && !out_seen; };
    std::size_t off = 0;
    while (off + 2 <= c.size()) {
        const uint8_t len = c[off], type = c[off + 1];
        // A length of 0 would stall the walk, and one past the end would read outside the span; a
        // candidate already completed still counts.
        if (len < 2 || off + len > c.size()) break;
        const uint8_t* d = c.data() + off;
        bool keep_after_in = false;
        if (type == 4 && len >= 9) {
            if (complete()) return cand;
            cand.reset();
            if (d[5] == 1 && d[6] == 2) {
                cand.emplace();
                cand->interface = d[2];
                cand->alternate = d[3];
            }
            out_seen = false;
        } else if (type == 5 && len >= 7 && (d[3] & 3) == 1) {
            if (!(d[2] & 0x80)) {
                out_seen = true;
            } else if (cand && cand->endpoint == 0) {
                in_addr = d[2];
                in_size = uint16_t(d[4] | d[5] << 8);
                // The address waits for the class descriptor; the flag lasts one more descriptor
                // unless a format descriptor renews it.
                keep_after_in = true;
            }
        } else if (type == 0x24 && len >= 8 && d[2] == 2 && d[3] == 1 && cand) {
            cand->channels = d[4];
            cand->subframe_size = d[5];
            if (d[7] == 0 && len >= 14) {
                cand->continuous = true;
                cand->minimum = le24(d + 8);
                cand->maximum = le24(d + 11);
            } else {
                cand->rates.clear();
                // Both the declared count and the descriptor length bound the list: with d[7] = 3
                // and len = 14, k = 2 would need 17 bytes, so two rates are read.
                for (unsigned k = 0; k < d[7] && 8 + 3 * (k + 1) <= len; ++k) cand->rates.push_back(le24(d + 8 + 3 * k));
            }
            keep_after_in = after_in;
        } else if (type == 0x25 && len >= 4 && d[2] == 1 && after_in && cand) {
            cand->endpoint = in_addr;
            cand->max_packet = in_size;
            cand->frequency_control = d[3] & 1;
        }
        after_in = keep_after_in;
        off += len;
    }
    return complete() ? cand : std::nullopt;
}

void Usb::audio_control(uint8_t phase) {
    if (!stream) return;
    if (phase == 1) {
        transfer = Ctl::make(0x01, 0x0B, stream->alternate, stream->interface, 0);
    } else if (phase == 2) {
        const uint32_t r = wanted_rate.value_or(44100);
        // The rate travels as three bytes, low first: 44100 is 0xAC44, sent as 44 AC 00.
        transfer = Ctl::make(0x22, 0x01, 0x0100, stream->endpoint, 3, {uint8_t(r), uint8_t(r >> 8), uint8_t(r >> 16)});
    }
}

void Usb::audio_frame(std::span<const uint8_t> data) {
    samples.reserve(samples.size() + data.size() / 2);
    // Low byte first; an odd last byte is dropped.
    for (std::size_t k = 0; k + 2 <= data.size(); k += 2) samples.push_back(int16_t(data[k] | data[k + 1] << 8));
}

// A call polls the control transfer or reads one packet. Phase 1 selects the interface setting,
// phase 2 sets the rate, phase 3 streams; other values do nothing.
void Usb::audio_step(DmaRef dma) {
    if (!stream) return;
    const AudioStream& s = *stream;
    if (audio_phase == 1 || audio_phase == 2) {
        ControlResult r = control(dma);
        if (std::holds_alternative<Running>(r)) return;
        if (auto* err = std::get_if<std::string>(&r)) {
            transfer.reset();
            // Without the setting there is no stream, so phase 0 stops the steps; a failed rate
            // request still streams, at the default.
            if (audio_phase == 1) {
                log("audio: " + *err);
                audio_phase = 0;
            } else {
                stream_rate = s.default_rate();
                log(fmt::format("audio: SET_CUR: {}; streaming at {} Hz", *err, stream_rate));
                audio_phase = 3;
            }
            return;
        }
        const uint32_t want = wanted_rate.value_or(44100);
        if (audio_phase == 1 && s.frequency_control && s.offers(want)) {
            audio_phase = 2;
            audio_control(2);
            return;
        }
        // Still being in phase 1 means no rate was requested, so the default is assumed; after
        // phase 2 the wanted rate was accepted.
        stream_rate = audio_phase == 1 ? s.default_rate() : want;
        audio_phase = 3;
        log(fmt::format("audio: streaming at {} Hz", stream_rate));
        return;
    }
    if (audio_phase != 3) return;
    const unsigned n = s.endpoint & 0x0F;
    if (n == 0) return;  // endpoint 0 is the control pipe
    InResult r = dev_in(dma, host_address, uint8_t(n));
    if (r.kind != InKind::Data) return;
    ++iso_packets;
    if (r.data.empty()) ++iso_empty;
    if (trace) {
        const uint64_t size = uint64_t{s.channels} * s.subframe_size;
        const uint64_t per_frame = size ? size : 1;
        const uint64_t expected = stream_rate / 1000;
        const uint64_t frames = r.data.size() / per_frame;
        // Keeps the unsigned subtraction from wrapping. At 44100 Hz expected is 44, so 42 to 46
        // frames pass without a log line.
        const uint64_t low = expected < 2 ? 0 : expected - 2;
        if (frames < low || frames > expected + 2)
            log(fmt::format("audio: a packet of {} frames ({} B, max {})", frames, r.data.size(), s.max_packet));
    }
    // Other sample sizes are counted above but yield no samples.
    if (s.subframe_size == 2) audio_frame(r.data);
}

}  // namespace zt9::soc::usb
