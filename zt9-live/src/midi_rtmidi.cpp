/*
 * Gives the runner MIDI inputs, connections and virtual ports on top of RtMidi. The system object
 * settles its list of APIs once, when it is built; its factory calls then walk that list and stop
 * at the first API on which an RtMidi object can be made. Each object travels with its own error
 * record: opening a port, reading its name and sending clear the record, make the RtMidi call,
 * then look at both the exception and the record. Destroying a connection or an output closes its
 * port.
 */
#include "midi_rtmidi.hpp"

#include "machine.hpp"
#include "sound_systems.hpp"

#include <rtmidi/RtMidi.h>

#include <fmt/format.h>

#include <vector>

namespace zt9::live {

namespace {

constexpr std::string_view NO_MIDI = "MIDI support could not be initialized";

// The last error RtMidi reported on an object: with an error callback installed it reports
// instead of throwing or printing.
struct LastError {
    // Kept behind a unique_ptr next to its RtMidi object, because setErrorCallback was given its
    // raw address: the record must stay in place when ownership passes from the client to a
    // connection.
    std::optional<std::string> text;
    static void record(RtMidiError::Type type, const std::string& text, void* self) {
        // Warnings leave the record empty, so they do not turn a call that went through into a
        // failure.
        if (type == RtMidiError::WARNING || type == RtMidiError::DEBUG_WARNING) return;
        static_cast<LastError*>(self)->text = text;
    }
};

// RtMidi's texts of a failed connection in the runner's words.
std::string connect_error(const std::string& text) {
    // The first match wins, so the order matters: "portNumber" also contains "port", and the broad
    // test for "port" has to stay last. A text that matches nothing is returned unchanged.
    if (text.find("portNumber") != std::string::npos || text.find("invalid") != std::string::npos)
        return "invalid port";
    if (text.find("pipe") != std::string::npos) return "could not create communication pipe for ALSA handler";
    if (text.find("connection") != std::string::npos || text.find("subscri") != std::string::npos)
        return "could not create ALSA input subscription";
    if (text.find("thread") != std::string::npos) return "could not start ALSA input handler thread";
    if (text.find("port") != std::string::npos) return "could not create ALSA input port";
    return text;
}

// RtMidi calls this with the MidiCallback that start registered as user data. The span points into
// RtMidi's own buffer, so a callback that needs the bytes later must copy them. The time
// difference is dropped and 0 passed instead; empty messages go no further.
void deliver(double, std::vector<unsigned char>* message, void* user) {
    if (!message || message->empty()) return;
    (*static_cast<MidiCallback*>(user))(0, std::span<const uint8_t>(message->data(), message->size()));
}

// An input connection: RtMidi's object with the callback it calls (kept at a fixed address).
class RtConnection final : public MidiConnection {
public:
    RtConnection(std::unique_ptr<RtMidiIn> in, std::unique_ptr<LastError> errors, MidiCallback callback)
        : in_(std::move(in)), errors_(std::move(errors)), callback_(std::make_unique<MidiCallback>(std::move(callback))) {}
    // The callback is cancelled before the members go: callback_ is declared last and therefore
    // freed first, while in_ would still hold its address. Exceptions are caught because one that
    // left a destructor would end the program.
    ~RtConnection() override {
        try {
            in_->cancelCallback();
            in_->closePort();
        } catch (const RtMidiError&) {
        }
    }
    // Opens the numbered source, or a virtual port when there is no number. The error comes back
    // in RtMidi's own words; connect translates it, virtual_input hands it on as it is.
    std::expected<void, std::string> start(std::optional<unsigned> port, const std::string& name) {
        // RtMidi by default drops system-exclusive, timing and active-sensing messages; the three
        // false values let them through.
        in_->ignoreTypes(false, false, false);
        // Registered before the port opens, so that the first message already goes to the callback
        // and not into RtMidi's queue.
        in_->setCallback(&deliver, callback_.get());
        errors_->text.reset();
        try {
            if (port)
                in_->openPort(*port, name);
            else
                in_->openVirtualPort(name);
        } catch (const RtMidiError& e) {
            return std::unexpected(e.getMessage());
        }
        // The open calls return nothing, so without this test an error that went to the record
        // would look like an open port.
        if (errors_->text) return std::unexpected(*errors_->text);
        return {};
    }

private:
    std::unique_ptr<RtMidiIn> in_;
    std::unique_ptr<LastError> errors_;
    std::unique_ptr<MidiCallback> callback_;
};

class RtInClient final : public MidiInClient {
public:
    RtInClient(std::unique_ptr<RtMidiIn> in, std::unique_ptr<LastError> errors)
        : in_(std::move(in)), errors_(std::move(errors)) {}

    unsigned port_count() override { return in_ ? in_->getPortCount() : 0; }
    std::optional<std::string> port_name(unsigned port) override {
        if (!in_) return std::nullopt;
        errors_->text.reset();
        std::string name;
        try {
            name = in_->getPortName(port);
        } catch (const RtMidiError&) {
            return std::nullopt;
        }
        // An empty name counts as unreadable, so a caller that gets a name gets a non-empty one.
        if (errors_->text || name.empty()) return std::nullopt;
        return name;
    }
    std::expected<std::unique_ptr<MidiConnection>, std::string> connect(unsigned port, const std::string& local_name,
                                                                        MidiCallback callback) override {
        if (!in_) return std::unexpected(std::string("invalid port"));
        // Both pointers are given away even if start then fails. After that port_count gives 0,
        // port_name gives none and another connect reports "invalid port"; a retry needs a new
        // client.
        auto c = std::make_unique<RtConnection>(std::move(in_), std::move(errors_), std::move(callback));
        if (auto r = c->start(port, local_name); !r) return std::unexpected(connect_error(r.error()));
        return c;
    }

private:
    std::unique_ptr<RtMidiIn> in_;
    std::unique_ptr<LastError> errors_;
};

class RtOut final : public MidiOutPort {
public:
    RtOut(std::unique_ptr<RtMidiOut> out, std::unique_ptr<LastError> errors)
        : out_(std::move(out)), errors_(std::move(errors)) {}
    ~RtOut() override {
        try {
            out_->closePort();
        } catch (const RtMidiError&) {
        }
    }
    std::expected<void, std::string> open(const std::string& name) {
        errors_->text.reset();
        try {
            out_->openVirtualPort(name);
        } catch (const RtMidiError& e) {
            return std::unexpected(e.getMessage());
        }
        if (errors_->text) return std::unexpected(*errors_->text);
        return {};
    }
    std::expected<void, std::string> send(std::span<const uint8_t> message) override {
        // Cleared for each message, else one failed send would make the later ones look failed
        // too.
        errors_->text.reset();
        try {
            out_->sendMessage(message.data(), message.size());
        } catch (const RtMidiError& e) {
            return std::unexpected(e.getMessage());
        }
        if (errors_->text) return std::unexpected(*errors_->text);
        return {};
    }

private:
    std::unique_ptr<RtMidiOut> out_;
    std::unique_ptr<LastError> errors_;
};

class RtSystem final : public MidiSystem {
public:
    RtSystem() {
        quiet_system_libraries();
        // A name in the environment replaces the default list. One that RtMidi does not know
        // leaves the list empty, and each request then fails with NO_MIDI.
        if (auto name = env_text("ZT9_MIDI_API")) {
            RtMidi::Api api = RtMidi::getCompiledApiByName(*name);
            if (api != RtMidi::UNSPECIFIED) apis_.push_back(api);
        } else {
            // The order is the preference: JACK is reached only when no ALSA object can be made.
            for (RtMidi::Api api : {RtMidi::LINUX_ALSA, RtMidi::UNIX_JACK})
                if (compiled(api)) apis_.push_back(api);
        }
    }

    std::expected<std::unique_ptr<MidiInClient>, std::string> input_client(const std::string& client_name) override {
        for (RtMidi::Api api : apis_) {
            auto in = make<RtMidiIn>(api, client_name);
            if (!in) continue;
            auto errors = std::make_unique<LastError>();
            in->setErrorCallback(&LastError::record, errors.get());
            return std::make_unique<RtInClient>(std::move(in), std::move(errors));
        }
        return std::unexpected(std::string(NO_MIDI));
    }

    std::expected<std::unique_ptr<MidiOutPort>, std::string> virtual_output(const std::string& client_name,
                                                                            const std::string& port_name) override {
        for (RtMidi::Api api : apis_) {
            auto out = make<RtMidiOut>(api, client_name);
            if (!out) continue;
            auto errors = std::make_unique<LastError>();
            out->setErrorCallback(&LastError::record, errors.get());
            auto port = std::make_unique<RtOut>(std::move(out), std::move(errors));
            if (auto r = port->open(port_name); !r) return std::unexpected(r.error());
            return port;
        }
        return std::unexpected(std::string(NO_MIDI));
    }

    std::expected<std::unique_ptr<MidiConnection>, std::string> virtual_input(const std::string& client_name,
                                                                              const std::string& port_name,
                                                                              MidiCallback callback) override {
        for (RtMidi::Api api : apis_) {
            auto in = make<RtMidiIn>(api, client_name);
            if (!in) continue;
            auto errors = std::make_unique<LastError>();
            in->setErrorCallback(&LastError::record, errors.get());
            // Moving the callback inside the loop is sound because both ways on from here return.
            // A port that fails to open is reported, not tried again on the next API.
            auto c = std::make_unique<RtConnection>(std::move(in), std::move(errors), std::move(callback));
            if (auto r = c->start(std::nullopt, port_name); !r) return std::unexpected(r.error());
            return c;
        }
        return std::unexpected(std::string(NO_MIDI));
    }

private:
    static bool compiled(RtMidi::Api api) {
        std::vector<RtMidi::Api> apis;
        RtMidi::getCompiledApi(apis);
        return std::find(apis.begin(), apis.end(), api) != apis.end();
    }

    // The library's object on that system, or none when the system is not there.
    template <class T>
    static std::unique_ptr<T> make(RtMidi::Api api, const std::string& client_name) {
        // Asked first: RtMidi would print its own complaint (ALSA) or only warn (JACK).
        if (api == RtMidi::UNIX_JACK && !jack_running()) return nullptr;
        if (api == RtMidi::LINUX_ALSA && !alsa_sequencer_running()) return nullptr;
        try {
            auto p = std::make_unique<T>(api, client_name);
            // RtMidi can settle on another compiled API than the one asked for; such an object is
            // dropped, so that the order in apis_ decides.
            if (p->getCurrentApi() != api) return nullptr;
            return p;
        } catch (const RtMidiError&) {
            return nullptr;
        }
    }

    std::vector<RtMidi::Api> apis_;
};

}  // namespace

std::unique_ptr<MidiSystem> rtmidi_system() { return std::make_unique<RtSystem>(); }

}  // namespace zt9::live
