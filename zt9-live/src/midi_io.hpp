// The MIDI library as the live runner uses it: input clients whose ports can be listed and
// connected, and virtual ports that other programs connect to. The RtMidi adapter is
// midi_rtmidi.cpp; the tests bring their own.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace zt9::live {

// Called on the library's reception thread with one whole message (a system-exclusive message
// from F0 to F7); the timestamp is not used.
using MidiCallback = std::function<void(uint64_t timestamp, std::span<const uint8_t> message)>;

// An open connection or port: closed when destroyed.
class MidiConnection {
public:
    virtual ~MidiConnection() = default;
};

// A virtual output port: what is sent goes to every program connected to it.
class MidiOutPort {
public:
    virtual ~MidiOutPort() = default;
    virtual std::expected<void, std::string> send(std::span<const uint8_t> message) = 0;
};

// An input client: the computer's MIDI sources, and connecting one of them.
class MidiInClient {
public:
    virtual ~MidiInClient() = default;
    virtual unsigned port_count() = 0;
    // None when the port's name cannot be read.
    virtual std::optional<std::string> port_name(unsigned port) = 0;
    // Connects the source under the local port name; the client is spent by it.
    virtual std::expected<std::unique_ptr<MidiConnection>, std::string> connect(unsigned port,
                                                                                const std::string& local_name,
                                                                                MidiCallback callback) = 0;
};

class MidiSystem {
public:
    virtual ~MidiSystem() = default;
    virtual std::expected<std::unique_ptr<MidiInClient>, std::string> input_client(const std::string& client_name) = 0;
    virtual std::expected<std::unique_ptr<MidiOutPort>, std::string> virtual_output(const std::string& client_name,
                                                                                    const std::string& port_name) = 0;
    virtual std::expected<std::unique_ptr<MidiConnection>, std::string> virtual_input(
        const std::string& client_name, const std::string& port_name, MidiCallback callback) = 0;
};

}  // namespace zt9::live
