// Hostile clients against the real program: random, truncated and oversized request heads,
// malformed WebSocket frames (random bytes, unmasked, oversized lengths, fragmented control
// frames, bad UTF-8), and many clients connecting, sending and dropping at once. The server keeps
// answering and the emulation keeps its real-time pace (its status line says so).
#include "remote_rig.hpp"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <thread>

namespace zt9::live::test {
namespace {

using namespace std::chrono_literals;

std::string frame(bool fin, uint8_t opcode, const std::string& payload, bool masked = true,
                  std::optional<uint64_t> length = std::nullopt) {
    std::string f;
    f.push_back(char((fin ? 0x80 : 0) | opcode));
    uint64_t n = length.value_or(payload.size());
    uint8_t m = masked ? 0x80 : 0;
    if (n < 126) {
        f.push_back(char(m | n));
    } else if (n < 65536) {
        f.push_back(char(m | 126));
        f.push_back(char(n >> 8));
        f.push_back(char(n));
    } else {
        f.push_back(char(m | 127));
        for (int i = 7; i >= 0; --i) f.push_back(char(n >> (8 * i)));
    }
    const uint8_t key[4] = {0x12, 0x34, 0x56, 0x78};
    if (masked) f.append(reinterpret_cast<const char*>(key), 4);
    for (size_t i = 0; i < payload.size(); ++i) f.push_back(char(payload[i] ^ (masked ? key[i % 4] : 0)));
    return f;
}

bool upgrade(Raw& r, uint16_t port) {
    r.send("GET / HTTP/1.1\r\nHost: " + host_of(port) +
           "\r\nUpgrade: websocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    std::string got;
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (got.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < until) {
        pollfd p{r.fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char c;
        if (recv(r.fd, &c, 1, 0) != 1) return false;
        got.push_back(c);
    }
    return got.starts_with("HTTP/1.1 101 ");
}

// The server still answers a call, and the emulation runs at about real time.
void still_well(uint16_t port) {
    Client c(port);
    Json info = c.call("ZT9.getInfo");
    ASSERT_EQ(info["result"]["halted"], false) << info;
    c.call("ZT9.streamLcd", {{"on", true}});
    for (int i = 0; i < 100; ++i) {
        auto [m, bin] = c.next();
        if (bin) continue;
        Json j = Json::parse(m);
        if (j.value("type", "") != "status") continue;
        std::smatch s;
        std::string text = j["text"];
        ASSERT_TRUE(std::regex_search(text, s, std::regex(R"(^([0-9.]+)x real time)"))) << text;
        // A loaded machine may lag a little; a stalled emulation would show far less.
        EXPECT_GT(std::stod(s[1]), 0.5) << text;
        return;
    }
    ADD_FAILURE() << "no status push";
}

TEST(RemoteHostile, RandomTruncatedAndOversizedHeads) {
    LiveServer s(key_draw_image());
    ASSERT_NE(s.port, 0) << s.err();
    std::mt19937 rng(18);
    const std::string good = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nOrigin: http://x\r\n\r\n";
    std::vector<std::string> heads;
    for (int i = 0; i < 60; ++i) {
        std::string h;
        switch (i % 4) {
            case 0:  // random bytes, some ending like a head
                for (size_t n = rng() % 300; n > 0; --n) h.push_back(char(rng()));
                if (i % 8 == 0) h += "\r\n\r\n";
                break;
            case 1:  // a good head cut short
                h = good.substr(0, rng() % good.size());
                break;
            case 2:  // a good head with bytes flipped
                h = good;
                for (int k = 0; k < 4; ++k) h[rng() % (h.size() - 4)] = char(rng());
                break;
            case 3:  // a huge header line
                h = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + std::string(20000 + rng() % 30000, 'c');
                break;
        }
        heads.push_back(h);
    }
    // Eight at a time, each read briefly and dropped.
    for (size_t i = 0; i < heads.size(); i += 8) {
        std::vector<std::unique_ptr<Raw>> batch;
        for (size_t k = i; k < std::min(heads.size(), i + 8); ++k) {
            batch.push_back(std::make_unique<Raw>(s.port));
            batch.back()->send(heads[k]);
        }
        for (auto& r : batch) {
            std::string a = r->read_all(300ms);
            if (!a.empty()) EXPECT_TRUE(a.starts_with("HTTP/1.1 ")) << a.substr(0, 80);
        }
    }
    std::this_thread::sleep_for(2500ms);  // the heads still waiting run out of time
    still_well(s.port);
    EXPECT_EQ(s.wait_exit(0ms), -1) << s.err();
}

TEST(RemoteHostile, MalformedWebSocketFramesEndOnlyTheirConnection) {
    LiveServer s(key_draw_image());
    ASSERT_NE(s.port, 0) << s.err();
    std::mt19937 rng(1802);
    const std::string call = R"({"id":1,"method":"ZT9.lcdRevision"})";
    std::vector<std::string> attacks = {
        frame(true, 1, call, false),                       // unmasked
        frame(true, 1, "", true, uint64_t(1) << 62),       // a length far beyond the limit
        frame(true, 1, std::string(65537, 'a')),           // one byte over
        frame(false, 9, "ping"),                           // fragmented ping
        frame(true, 9, std::string(126, 'p')),             // control frame over 125 bytes
        frame(true, 1, "\xff\xfe"),                        // text that is not UTF-8
        frame(true, 3, "x"),                               // reserved opcode
        frame(true, 0, "x"),                               // continuation with nothing to continue
        frame(false, 1, "{\"id\":") + frame(false, 1, "1}"),  // a new message inside a message
        std::string("\xf1\x80", 2),                        // reserved bits
        frame(true, 1, call).substr(0, 5),                 // truncated, then dropped
    };
    for (int i = 0; i < 20; ++i) {
        std::string junk;
        for (size_t n = 1 + rng() % 200; n > 0; --n) junk.push_back(char(rng()));
        attacks.push_back(junk);
    }
    for (const std::string& a : attacks) {
        Raw r(s.port);
        ASSERT_TRUE(upgrade(r, s.port));
        r.send(a);
        r.read_all(200ms);
    }
    // Fragmented text is fine, with a ping between its pieces.
    {
        Raw r(s.port);
        ASSERT_TRUE(upgrade(r, s.port));
        r.send(frame(false, 1, call.substr(0, 10)) + frame(true, 9, "hi") + frame(true, 0, call.substr(10)));
        std::string got = r.read_all(1s);
        EXPECT_NE(got.find("\"revision\""), std::string::npos);
    }
    still_well(s.port);
}

TEST(RemoteHostile, ManyClientsConnectingSendingAndDroppingAtOnce) {
    LiveServer s(key_draw_image());
    ASSERT_NE(s.port, 0) << s.err();
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 24; ++t) {
        clients.emplace_back([&, t] {
            std::mt19937 rng{uint32_t(t)};
            for (int round = 0; round < 6; ++round) {
                Raw r(s.port);
                if (r.fd < 0) continue;
                switch (rng() % 3) {
                    case 0:
                        r.send("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
                        if (r.read_all(2s).starts_with("HTTP/1.1 ")) ++answered;
                        break;
                    case 1:
                        if (upgrade(r, s.port)) {
                            r.send(frame(true, 1, R"({"id":1,"method":"ZT9.streamLcd","params":{"on":true}})"));
                            r.send(frame(true, 1, R"({"type":"key","id":23,"down":true})"));
                            r.read_all(std::chrono::milliseconds(50 + rng() % 200));
                            ++answered;
                        }
                        break;
                    default:
                        r.send("GET / HTTP/1.1\r\nHo");  // and drop
                        break;
                }
            }
        });
    }
    for (auto& c : clients) c.join();
    EXPECT_GT(answered.load(), 10);
    std::this_thread::sleep_for(2500ms);
    still_well(s.port);
}

}  // namespace
}  // namespace zt9::live::test
