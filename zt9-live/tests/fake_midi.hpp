// A MIDI library as the tests want it: named source ports whose connections the test feeds, ports
// that refuse to connect, virtual ports that record what is sent and can be refused.
#pragma once

#include "midi_io.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zt9::live::test {

// Stands in for the MIDI system by keeping a scripted list of ports and a record of what was
// opened, sent and closed. The test fills ports and the refusal fields first, then runs the code
// under test, which makes a client, reads port names and connects. Each connection stores its
// callback in the shared record, and the test calls it from there to feed messages. Destroying a
// connection or output port takes the callback away and notes the order of closing.
struct FakeMidi final : MidiSystem {
    struct Port {
        std::optional<std::string> name;     // none: the name cannot be read
        std::optional<std::string> refuses;  // the connection error
    };
    std::vector<Port> ports;
    std::optional<std::string> no_client;  // every client fails with this
    int clients_left = 1 << 30;            // clients that can still be made
    bool refuse_virtual_out = false, refuse_virtual_in = false;

    // What the test sees of the open connections and ports.
    struct Shared {
        std::map<std::string, MidiCallback> inputs;  // by source port name, "local name" kept apart
        std::vector<std::string> local_names;
        std::optional<MidiCallback> virtual_in;
        std::string virtual_in_name, virtual_out_name;
        std::vector<std::vector<uint8_t>> sent;
        int closed = 0;
        std::vector<std::string> close_order;
    };
    // Every connection and output port holds a share of this record, so their destructors can
    // still write to it after the FakeMidi itself is gone.
    std::shared_ptr<Shared> seen = std::make_shared<Shared>();

    struct Conn final : MidiConnection {
        std::shared_ptr<Shared> s;
        std::string what;
        ~Conn() override {
            s->closed++;
            s->close_order.push_back(what);
            // The text in what doubles as the key: "virtual in" clears the virtual callback, and
            // any other text is taken as a source port name. After this the test finds no callback
            // left to feed.
            if (what == "virtual in") s->virtual_in.reset();
            else s->inputs.erase(what);
        }
    };
    struct Out final : MidiOutPort {
        std::shared_ptr<Shared> s;
        ~Out() override {
            s->closed++;
            s->close_order.push_back("virtual out");
        }
        std::expected<void, std::string> send(std::span<const uint8_t> m) override {
            s->sent.emplace_back(m.begin(), m.end());
            return {};
        }
    };
    struct Client final : MidiInClient {
        // A plain pointer back, not a share: the FakeMidi must stay in place for as long as a
        // client is used.
        FakeMidi* f;
        unsigned port_count() override { return unsigned(f->ports.size()); }
        std::optional<std::string> port_name(unsigned p) override { return f->ports.at(p).name; }
        std::expected<std::unique_ptr<MidiConnection>, std::string> connect(unsigned p, const std::string& local,
                                                                            MidiCallback cb) override {
            const Port& port = f->ports.at(p);
            if (port.refuses) return std::unexpected(*port.refuses);
            // Reached only by a port that does not refuse, and such a port must have a name, since
            // it is the key here. Port names must differ, as a second connection under the same
            // name replaces the first callback.
            f->seen->inputs[*port.name] = std::move(cb);
            f->seen->local_names.push_back(local);
            auto c = std::make_unique<Conn>();
            c->s = f->seen;
            c->what = *port.name;
            return c;
        }
    };

    std::expected<std::unique_ptr<MidiInClient>, std::string> input_client(const std::string&) override {
        if (no_client) return std::unexpected(*no_client);
        // The count drops after the comparison: with clients_left at 1 the first call succeeds and
        // the second fails. A failure through no_client returns earlier and uses up nothing.
        if (clients_left-- <= 0) return std::unexpected(std::string("out of clients"));
        auto c = std::make_unique<Client>();
        c->f = this;
        return c;
    }
    std::expected<std::unique_ptr<MidiOutPort>, std::string> virtual_output(const std::string&,
                                                                            const std::string& name) override {
        // no_client refuses the virtual ports too, but clients_left does not touch them.
        if (refuse_virtual_out || no_client) return std::unexpected(std::string("no sequencer"));
        seen->virtual_out_name = name;
        auto o = std::make_unique<Out>();
        o->s = seen;
        return o;
    }
    std::expected<std::unique_ptr<MidiConnection>, std::string> virtual_input(const std::string&, const std::string& name,
                                                                              MidiCallback cb) override {
        if (refuse_virtual_in || no_client) return std::unexpected(std::string("no sequencer"));
        seen->virtual_in = std::move(cb);
        seen->virtual_in_name = name;
        auto c = std::make_unique<Conn>();
        c->s = seen;
        c->what = "virtual in";
        return c;
    }
};

}  // namespace zt9::live::test
