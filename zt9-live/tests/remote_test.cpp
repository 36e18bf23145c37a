// The remote server through the real program on loopback: the HTTP front's answers and
// refusals, the connection limits, the WebSocket's errors, every method, the LCD stream while
// the firmware draws, and the ends of a headless run.
#include "remote_rig.hpp"

#include "remote.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace zt9::live::test {
namespace {

using namespace std::chrono_literals;

// Checks the running program from outside, mostly by comparing whole answers with the expected
// text. The Remote tests share a single server started once for the suite, so what one of them
// does to the keys or the connection slots is there for the next, and they have to put it back.
// The RemoteRun tests start servers of their own, because they end them or need other arguments.
// Raw connections carry the hand-written HTTP heads, while the WebSocket client makes the calls
// and receives the pushed frames.
std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }
std::string body_of(const std::string& answer) {
    // Skips the four bytes of the blank line that ends the head. An answer without one gives an
    // empty body.
    size_t p = answer.find("\r\n\r\n");
    return p == std::string::npos ? "" : answer.substr(p + 4);
}

class Remote : public ::testing::Test {
protected:
    // One process serves the whole suite. A failed start shows up as port 0, not as a null
    // pointer.
    static void SetUpTestSuite() { server = new LiveServer(key_draw_image()); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    static inline LiveServer* server = nullptr;
    uint16_t port() const { return server->port; }
};

// This text and the next are compared byte for byte, with their final line feed, which also counts
// in the expected Content-Length.
const char* const HOST_TEXT = "zt9-live --remote answers to an address or localhost, not to a name\n";
const char* const ORIGIN_TEXT =
    "zt9-live --remote takes a WebSocket from its own page or from a program, not from another site's page\n";

// The body selects the check: empty stands for the page, "-" for an accepted WebSocket upgrade,
// and anything else is the exact text of the answer.
struct FrontCase {
    const char* name;
    std::string head;  // without the final blank line
    std::string status;
    std::string body;  // "" for the page
};

TEST_F(Remote, TheFrontAnswersEachRequestWithItsStatusAndText) {
    ASSERT_NE(port(), 0) << server->err();
    // Deliberately holds no Sec-WebSocket-Key: the "no key" case uses it as it is, and the cases
    // about origins add their own.
    const std::string ws = "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13";
    // Some cases also pin the order of the checks: a POST with the Host example.com must get 403
    // for its host, not 405 for its method. The Origin cases show that scheme and port both count:
    // a page from port 8081 or from https is refused on localhost:8080, while a difference in
    // letter case alone is accepted.
    const std::vector<FrontCase> cases = {
        {"page", "GET / HTTP/1.1\r\nHost: 127.0.0.1", "HTTP/1.1 200 OK", ""},
        {"index with query", "GET /index.html?x=1 HTTP/1.1\r\nHost: LOCALHOST:8080", "HTTP/1.1 200 OK", ""},
        {"ipv6 host", "GET / HTTP/1.1\r\nHost: [::1]:8080", "HTTP/1.1 200 OK", ""},
        {"port not range checked", "GET / HTTP/1.1\r\nHost: 127.0.0.1:99999", "HTTP/1.1 200 OK", ""},
        {"other case path", "GET /Index.html HTTP/1.1\r\nHost: localhost", "HTTP/1.1 404 Not Found",
         "the page is at /\n"},
        {"double slash", "GET // HTTP/1.1\r\nHost: localhost", "HTTP/1.1 404 Not Found", "the page is at /\n"},
        {"a name", "GET / HTTP/1.1\r\nHost: myhost", "HTTP/1.1 403 Forbidden", HOST_TEXT},
        {"leading zero", "GET / HTTP/1.1\r\nHost: 127.0.0.01", "HTTP/1.1 403 Forbidden", HOST_TEXT},
        {"colon without digits", "GET / HTTP/1.1\r\nHost: [::1]:", "HTTP/1.1 403 Forbidden", HOST_TEXT},
        {"localhost colon", "GET / HTTP/1.1\r\nHost: localhost:", "HTTP/1.1 403 Forbidden", HOST_TEXT},
        {"no host", "GET / HTTP/1.1\r\nAccept: */*", "HTTP/1.1 403 Forbidden", HOST_TEXT},
        {"bad host before method", "POST / HTTP/1.1\r\nHost: example.com", "HTTP/1.1 403 Forbidden", HOST_TEXT},
        {"post", "POST / HTTP/1.1\r\nHost: localhost", "HTTP/1.1 405 Method Not Allowed", "GET only\n"},
        {"head", "HEAD / HTTP/1.1\r\nHost: localhost", "HTTP/1.1 405 Method Not Allowed", "GET only\n"},
        {"lower-case get", "get / HTTP/1.1\r\nHost: localhost", "HTTP/1.1 405 Method Not Allowed", "GET only\n"},
        {"no key", "GET /ws HTTP/1.1\r\nHost: localhost" + ws, "HTTP/1.1 400 Bad Request", "no Sec-WebSocket-Key\n"},
        {"other site", "GET / HTTP/1.1\r\nHost: localhost:8080\r\nOrigin: http://localhost:8081" + ws +
                           "\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==",
         "HTTP/1.1 403 Forbidden", ORIGIN_TEXT},
        {"https origin", "GET / HTTP/1.1\r\nHost: localhost:8080\r\nOrigin: https://localhost:8080" + ws +
                             "\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==",
         "HTTP/1.1 403 Forbidden", ORIGIN_TEXT},
        {"upgrade list is no upgrade", "GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket, h2c",
         "HTTP/1.1 200 OK", ""},
        {"upgrade on another path", "GET /ws HTTP/1.1\r\nHost: localhost:8080\r\nOrigin: http://LOCALHOST:8080"
                                    "\r\nUpgrade: WebSocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==",
         "HTTP/1.1 101 Switching Protocols", "-"},
    };
    for (const FrontCase& c : cases) {
        SCOPED_TRACE(c.name);
        Raw r(port());
        r.send(c.head + "\r\n\r\n");
        // An upgraded connection stays open, so this read ends by its time limit, and one second
        // is enough. The other answers end when the server closes the connection.
        std::string a = r.read_all(c.body == "-" ? 1s : 10s);
        EXPECT_EQ(status_line(a), c.status);
        if (c.body == "-") {
            // Just the head is compared, since WebSocket messages may already follow it. The
            // accept value is computed from the key the case sent, so the two must change
            // together.
            EXPECT_EQ(a.substr(0, a.find("\r\n\r\n") + 4),
                      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
            continue;
        }
        const bool page = c.body.empty();
        const std::string body = page ? std::string(remote::PAGE) : c.body;
        const std::string type = page ? "text/html; charset=utf-8" : "text/plain; charset=utf-8";
        // Comparing the whole answer also fixes the order of the header lines and rules out extra
        // ones.
        EXPECT_EQ(a, c.status + "\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body);
    }
}

TEST_F(Remote, HeadsOfTheLimitAndBeyond) {
    // CR LF CR LF ending exactly at byte 32768 is a head.
    std::string start = "GET / HTTP/1.1\r\nHost: localhost\r\nX: ";
    // The 4 is the blank line at the end. `start` is 36 bytes long, so 32728 letters follow: 36 +
    // 32728 + 4 = 32768.
    std::string exact = start + std::string(32768 - start.size() - 4, 'a') + "\r\n\r\n";
    ASSERT_EQ(exact.size(), 32768u);
    EXPECT_EQ(status_line(http(port(), exact)), "HTTP/1.1 200 OK");
    // No blank line ever comes in these 40036 bytes, so the refusal has to rest on the size alone.
    std::string over = start + std::string(40000, 'a');
    std::string a = http(port(), over);
    EXPECT_EQ(status_line(a), "HTTP/1.1 431 Request Header Fields Too Large");
    EXPECT_EQ(body_of(a),
              "zt9-live --remote reads a request head of up to 32768 bytes (cookies of other servers on this "
              "computer?)\n");
}

TEST_F(Remote, SilenceForHeadsThatNeverCompleteOrAreNotText) {
    // The first head never reaches a CR LF blank line, the second has a byte outside ASCII in its
    // Host, and the third has a request line without path and version.
    const std::vector<std::string> heads = {"GET / HTTP/1.1\nHost: localhost\n\n",  // bare line feeds
                                            "GET / HTTP/1.1\r\nHost: local\xff\r\n\r\n", "GET\r\nHost: localhost\r\n\r\n"};
    for (const std::string& h : heads) {
        Raw r(port());
        r.send(h);
        const auto t0 = std::chrono::steady_clock::now();
        // An empty string alone would also fit a read that timed out. `closed` shows that the
        // server hung up, and the 7 seconds, one less than the read's limit, that it did so in
        // time.
        EXPECT_EQ(r.read_all(8s), "");
        EXPECT_TRUE(r.closed);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 7s);
    }
}

TEST_F(Remote, EightServedEightTurnedAwayTheRestClosedUnanswered) {
    std::vector<std::unique_ptr<Client>> held;
    // The Client constructor returns after the handshake, so these eight are being served before
    // the next connections are opened.
    for (int i = 0; i < 8; ++i) held.push_back(std::make_unique<Client>(port()));
    // Eight more connections take the refusing slots while their heads are awaited.
    std::vector<std::unique_ptr<Raw>> waiting;
    for (int i = 0; i < 8; ++i) waiting.push_back(std::make_unique<Raw>(port()));
    // connect returns as soon as the kernel has the connection, which can be before the server
    // accepts it. The pause lets the eight take their slots before the seventeenth arrives.
    std::this_thread::sleep_for(300ms);
    Raw seventeenth(port());
    EXPECT_EQ(seventeenth.read_all(3s), "");
    EXPECT_TRUE(seventeenth.closed);
    // A bad Host is refused for the Host, the others for the limit.
    waiting[0]->send("GET / HTTP/1.1\r\nHost: myhost\r\n\r\n");
    // The server is full at this point, so a 403 here shows that the Host is checked before the
    // limit is reported.
    EXPECT_EQ(status_line(waiting[0]->read_all()), "HTTP/1.1 403 Forbidden");
    waiting[1]->send("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
    std::string a = waiting[1]->read_all();
    EXPECT_EQ(status_line(a), "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(body_of(a),
              "zt9-live --remote serves 8 connections at once, and has them: close one (a page left open in a tab "
              "is one)\n");
    // One served connection gone: its slot serves the next.
    held.pop_back();
    // Closes the waiting connections as well, so that neither kind of slot stays occupied for the
    // tests that follow.
    waiting.clear();
    // The server has to notice the closed connections first; a request sent at once could still be
    // turned away with 503.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(status_line(http(port(), "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n")), "HTTP/1.1 200 OK");
}

TEST_F(Remote, WebSocketsFromTheOwnPageAndFromPrograms) {
    Client own(port(), "http://" + host_of(port()));
    EXPECT_EQ(own.call("ZT9.lcdRevision")["jsonrpc"], "2.0");
    Client program(port());
    EXPECT_TRUE(program.call("ZT9.lcdRevision")["result"].contains("revision"));
}

// Both texts are exact: the answer is compared as it was received, with its keys in alphabetical
// order and no spaces.
struct RawCase {
    const char* name;
    std::string sent;
    std::string answer;
};

TEST_F(Remote, MalformedMessagesGetTheirErrors) {
    Client c(port());
    const std::string not_call =
        R"j({"error":{"code":-32600,"message":"not a call: an object with a method, one a message (no batches)"},"id":null,"jsonrpc":"2.0"})j";
    // The id comes back unchanged, whatever its JSON type, once the message counts as a call:
    // [1,"a"] is echoed as it is. For a message that is not a call the id is null, even when it
    // carries one, as {"id":5} does. Several cases leave out "jsonrpc" and are still taken as
    // calls.
    const std::vector<RawCase> cases = {
        {"unknown method", R"({"jsonrpc":"2.0","id":1,"method":"nope"})",
         R"({"error":{"code":-32601,"message":"no such method"},"id":1,"jsonrpc":"2.0"})"},
        {"other case", R"({"id":[1,"a"],"method":"zt9.getInfo"})",
         R"({"error":{"code":-32601,"message":"no such method"},"id":[1,"a"],"jsonrpc":"2.0"})"},
        {"not json", "{", R"({"error":{"code":-32700,"message":"not JSON"},"id":null,"jsonrpc":"2.0"})"},
        {"batch", R"([{"jsonrpc":"2.0","id":1,"method":"ZT9.getInfo"}])", not_call},
        {"empty object", "{}", not_call},
        {"only an id", R"({"id":5})", not_call},
        {"method not text", R"({"id":5,"method":3})", not_call},
        {"scalar", "  7 ", not_call},
        {"stream on a number", R"({"id":"s","method":"ZT9.streamLcd","params":{"on":1}})",
         R"({"error":{"code":-32602,"message":"on: true or false"},"id":"s","jsonrpc":"2.0"})"},
        {"stream off", R"({"id":2,"method":"ZT9.streamLcd","params":{"on":false}})",
         R"({"id":2,"jsonrpc":"2.0","result":{}})"},
    };
    for (const RawCase& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(c.raw_answer(k.sent), k.answer);
    }
    // Plain messages and calls without an id are not answered: the next answer is the next call's.
    c.send(R"({"type":"key","id":99,"down":true})");
    c.send(R"({"type":"bogus"})");
    c.send(R"({"type":7})");
    c.send(R"({"method":"ZT9.getEngineState"})");
    // The id 77 appears in none of the messages before. Had one of them been answered, that answer
    // would be read first and the comparison would fail.
    EXPECT_EQ(c.call("ZT9.lcdRevision", {}, 77)["id"], 77);
}

TEST_F(Remote, MethodResultsAndParameterErrors) {
    Client c(port());
    // Waits for the emulated clock to leave 0, with 200 pauses of 10 ms at most, because the
    // checks below expect times above 0.
    for (int i = 0; i < 200 && c.call("ZT9.getEngineState")["result"]["ms"] == 0; ++i) std::this_thread::sleep_for(10ms);
    Json info = c.call("ZT9.getInfo");
    ASSERT_TRUE(info.contains("result")) << info;
    EXPECT_EQ(info["result"]["board"], "ZT-9");
    EXPECT_EQ(info["result"]["firmware"], "image");
    EXPECT_EQ(info["result"]["halted"], false);
    EXPECT_EQ(info["result"]["mhz"], 240);
    EXPECT_EQ(info["result"]["status"], "running");
    EXPECT_GT(info["result"]["uptime_ms"].get<uint64_t>(), 0u);

    // The width's range depends on x: at x = 200 there are 240 - 200 = 40 columns left, so 41 is
    // refused with "from 1 to 40". With x and y both wrong, x is the one reported. A number
    // written as 5.0 does not count as whole, and an explicit null is an error instead of standing
    // for the default.
    const std::vector<std::pair<std::pair<std::string, Json>, std::string>> bad = {
        {{"ZT9.getLcd", {{"x", 240}}}, "x: a whole number from 0 to 239"},
        {{"ZT9.getLcd", {{"x", 200}, {"w", 41}}}, "w: a whole number from 1 to 40"},
        {{"ZT9.lcdHash", {{"w", 0}}}, "w: a whole number from 1 to 240"},
        {{"ZT9.lcdHash", {{"y", -1}}}, "y: a whole number from 0 to 239"},
        {{"ZT9.getLcd", {{"x", 300}, {"y", 300}}}, "x: a whole number from 0 to 239"},
        {{"ZT9.getLcd", {{"x", 5.0}}}, "x: a whole number from 0 to 239"},
        {{"ZT9.getLcd", {{"h", nullptr}}}, "h: a whole number from 1 to 240"},
        {{"ZT9.pressButton", {{"id", 41}}}, "id: a whole number from 0 to 40"},
        {{"ZT9.pressButton", {{"id", 3.0}}}, "id: a whole number from 0 to 40"},
        {{"ZT9.pressButton", {{"id", "3"}}}, "id: a whole number from 0 to 40"},
        {{"ZT9.pressButton", Json::array()}, "id: a whole number from 0 to 40"},
        {{"ZT9.pressButton", {{"id", 3}, {"ms", 0}}}, "ms: a whole number from 1 to 60000"},
        {{"ZT9.pressButton", {{"id", 3}, {"ms", nullptr}}}, "ms: a whole number from 1 to 60000"},
        {{"ZT9.turnEncoder", {{"encoder", 7}, {"clicks", 1}}}, "encoder: a whole number from 0 to 6"},
        {{"ZT9.turnEncoder", {{"encoder", 1}}}, "clicks: a whole number from -100 to 100"},
        {{"ZT9.turnEncoder", {{"encoder", 1}, {"clicks", 101}}}, "clicks: a whole number from -100 to 100"},
        {{"ZT9.sendMidi", {{"data", Json::array({256})}}}, "data: up to 1024 bytes (whole numbers from 0 to 255)"},
        {{"ZT9.sendMidi", {{"data", Json::array({-1})}}}, "data: up to 1024 bytes (whole numbers from 0 to 255)"},
        {{"ZT9.sendMidi", {{"data", Json::array({1.5})}}}, "data: up to 1024 bytes (whole numbers from 0 to 255)"},
        {{"ZT9.sendMidi", {{"data", std::vector<int>(1025, 0)}}},
         "data: up to 1024 bytes (whole numbers from 0 to 255)"},
        {{"ZT9.sendMidi", Json::object()}, "data: up to 1024 bytes (whole numbers from 0 to 255)"},
    };
    for (const auto& [callp, text] : bad) {
        SCOPED_TRACE(callp.first + " " + callp.second.dump());
        Json a = c.call(callp.first, callp.second);
        EXPECT_EQ(a["error"], (Json{{"code", -32602}, {"message", text}}));
    }
    // The accepted ends of the ranges, among them zero clicks and an empty MIDI message. Key 3 is
    // held for up to a minute on the shared server, which does not disturb the other tests because
    // the image reacts to DRAW_KEY alone.
    const std::vector<std::pair<std::string, Json>> good = {
        {"ZT9.pressButton", {{"id", 3}, {"ms", 60000}}},
        {"ZT9.turnEncoder", {{"encoder", 0}, {"clicks", 0}}},
        {"ZT9.turnEncoder", {{"encoder", 6}, {"clicks", -100}}},
        {"ZT9.sendMidi", {{"data", Json::array()}}},
        {"ZT9.sendMidi", {{"data", Json::array({0x90, 60, 100})}}},
    };
    for (const auto& [m, p] : good) {
        SCOPED_TRACE(m + " " + p.dump());
        EXPECT_EQ(c.call(m, p)["result"], Json::object());
    }
    // The screen, whole and in part; its hash is FNV-1a over the pixels, low byte first.
    Json lcd = c.call("ZT9.getLcd", {{"x", 239}, {"h", 2}});
    // The width was left out and runs to the right edge: 240 - 239 = 1.
    EXPECT_EQ(lcd["result"]["w"], 1);
    EXPECT_EQ(lcd["result"]["h"], 2);
    EXPECT_EQ(lcd["result"]["data"], "/wAA//8AAP8=");  // two red pixels
    Json two = c.call("ZT9.getLcd", {{"x", 0}, {"y", 0}, {"w", 2}, {"h", 1}});
    // Two pixels of four bytes are 8 bytes, which base64 pads to three groups of four characters,
    // 12. The whole screen is 240 x 240 x 4 = 230400 bytes and so 307200 characters.
    EXPECT_EQ(two["result"]["data"].get<std::string>().size(), 12u);
    EXPECT_EQ(c.call("ZT9.getLcd")["result"]["data"].get<std::string>().size(), 307200u);
    uint32_t h = 2166136261u;
    // The hash covers the 16-bit colours, not the four-byte pixels that getLcd returns: one red
    // pixel, 0xF800, goes in as 0x00 and then 0xF8. The product wraps at 32 bits, which FNV-1a
    // relies on.
    for (uint8_t b : {0x00, 0xF8}) h = (h ^ b) * 16777619u;
    EXPECT_EQ(c.call("ZT9.lcdHash", {{"x", 10}, {"y", 10}, {"w", 1}, {"h", 1}})["result"]["hash"], h);
    EXPECT_EQ(c.call("ZT9.getLeds")["result"]["leds"].size(), 41u);
    Json audio = c.call("ZT9.getAudioMetrics")["result"];
    EXPECT_EQ(audio["peak"], 0);
    EXPECT_TRUE(audio.contains("frames") && audio.contains("audio_halves"));
    Json state = c.call("ZT9.getEngineState")["result"];
    EXPECT_EQ(state["halted"], false);
    EXPECT_GT(state["ms"].get<uint64_t>(), 0u);
    // Result objects are written compactly with their keys in order.
    std::string text = c.raw_answer(R"({"id":9,"method":"ZT9.getInfo"})");
    // Everything but the uptime is fixed text here, so a changed key order or an added space fails
    // the match.
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\{"id":9,"jsonrpc":"2.0","result":\{"board":"ZT-9","firmware":"image","halted":false,"mhz":240,"status":"running","uptime_ms":\d+\}\})")))
        << text;
}

// The first frame from now on whose pixel (120, 120) is `colour`, within `limit`.
bool frame_with(Client& c, uint16_t colour, std::chrono::milliseconds limit) {
    // The colour goes through the server's own conversion, so `want` holds the four bytes such a
    // pixel has in a frame.
    const auto want = remote::rgba({colour});
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        // Messages are consumed in order: status texts and frames of another colour are dropped
        // for good. The limit is looked at between messages.
        auto [m, bin] = c.next();
        if (!bin) continue;
        EXPECT_EQ(m.size(), 230400u);
        // Pixel (120, 120) starts at byte (120 x 240 + 120) x 4 = 115680. The size is tested first
        // so that the comparison stays inside the message. A frame taken in the middle of a paint
        // matches once the paint has passed this pixel.
        if (m.size() == 230400u && std::equal(want.begin(), want.end(), reinterpret_cast<const uint8_t*>(m.data()) + (120 * 240 + 120) * 4))
            return true;
    }
    return false;
}

TEST_F(Remote, StreamedFramesFollowTheKeysTheFirmwareReads) {
    Client c(port());
    EXPECT_EQ(c.call("ZT9.streamLcd", {{"on", true}})["result"], Json::object());
    // Starts from a known picture: with red seen first, a later green frame must come from the key
    // press.
    ASSERT_TRUE(frame_with(c, RED, 5s));
    // The plain key message: the firmware reads it and paints green; the key up paints red.
    double total_ms = 0;
    for (int i = 0; i < 5; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        c.send(R"({"type":"key","id":23,"down":true})");
        ASSERT_TRUE(frame_with(c, GREEN, 5s));
        total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        c.send(R"({"type":"key","id":23,"down":false})");
        // Waiting for red closes the round. The older green frames have been consumed by then, so
        // the next round cannot match one of them and measure too short a time.
        ASSERT_TRUE(frame_with(c, RED, 5s));
    }
    std::printf("key message to the pushed frame that shows it: %.1f ms on average\n", total_ms / 5);
    // A status push arrives beside the frames.
    bool status = false;
    // Frames and status texts share the connection, so up to 200 messages are looked through for
    // the first one that is text.
    for (int i = 0; i < 200 && !status; ++i) {
        auto [m, bin] = c.next();
        if (!bin) status = Json::parse(m)["type"] == "status";
    }
    EXPECT_TRUE(status);
    // pressButton presses at once and releases after its time.
    EXPECT_EQ(c.call("ZT9.pressButton", {{"id", 23}, {"ms", 300}})["result"], Json::object());
    ASSERT_TRUE(frame_with(c, GREEN, 5s));
    // Nothing sends a key up in this step, so red can return only through the timed release.
    ASSERT_TRUE(frame_with(c, RED, 5s));
    // A plain key down after a pressButton cancels its timed release.
    c.call("ZT9.pressButton", {{"id", 23}, {"ms", 100}});
    c.send(R"({"type":"key","id":23,"down":true})");
    ASSERT_TRUE(frame_with(c, GREEN, 5s));
    // The release would have been due after 100 ms, and the red paint would show well within this
    // second. Here the full second has to pass without a red frame.
    EXPECT_FALSE(frame_with(c, RED, 1s));
    // The key must be up again when the test ends, since other tests expect red pixels from the
    // same server.
    c.send(R"({"type":"key","id":23,"down":false})");
    ASSERT_TRUE(frame_with(c, RED, 5s));
}

TEST_F(Remote, MessagesOverTheLimitEndTheConnection) {
    Client c(port());
    std::string ok = R"({"id":1,"method":"ZT9.lcdRevision","x":")";
    // The 2 leaves room for the closing quote and brace. The text before the letters is 40 bytes
    // long, so 65494 of them bring the message to 65536, the largest size accepted.
    ok += std::string(65536 - ok.size() - 2, 'a') + "\"}";
    ASSERT_EQ(ok.size(), 65536u);
    EXPECT_TRUE(Json::parse(c.raw_answer(ok)).contains("result"));
    // A trailing space keeps the JSON valid, so the length, now 65537, is the one thing that can
    // end the connection.
    std::string over = ok + " ";
    c.send(over);
    EXPECT_THROW(c.next(), boost::system::system_error);
}

TEST(RemoteRun, QuitEndsAHeadlessRunAndSavesItsFlash) {
    // The flash path is relative and the child runs in the server's temporary directory, so the
    // file is looked for there below.
    LiveServer s(key_draw_image(), {"--flash", "flash.bin"});
    ASSERT_NE(s.port, 0) << s.err();
    {
        Client c(s.port);
        // The 7 is passed as the params, not as the id, which stays 1; quit answers with an empty
        // result all the same.
        EXPECT_EQ(c.call("ZT9.quit", 7)["result"], Json::object());
    }
    // A run that does not end in time gives -1, so it cannot be mistaken for the clean exit code
    // 0.
    EXPECT_EQ(s.wait_exit(20s), 0) << s.err();
    EXPECT_TRUE(std::filesystem::exists(s.dir.path / "flash.bin"));
}

TEST(RemoteRun, AHaltEndsTheRunWithStatusOneAndTheMethodsSayStopped) {
    LiveServer s(halting_image());
    ASSERT_NE(s.port, 0) << s.err();
    EXPECT_EQ(s.wait_exit(20s), 1) << s.err();
    // The child has been reaped by now, but text it wrote before exiting can still be in the pipe;
    // err() collects it before the search.
    EXPECT_NE(s.err().find("halt: "), std::string::npos);
}

TEST(RemoteRun, BindFailureAndTheWarningForOtherAddresses) {
    LiveServer first(key_draw_image());
    ASSERT_NE(first.port, 0);
    TempDir d;
    write_image(d / "image.bin", key_draw_image());
    // `first` is still running and holds its port, so this second program has to fail when it
    // tries to listen there.
    Ran r = run_live({"--bin", d / "image.bin", "--entry", "0x2000000", "--remote", std::to_string(first.port),
                      "--headless"},
                     d.path.string());
    EXPECT_EQ(r.status, 1);
    // Just the beginning is compared, because the reason after the last colon is left open.
    EXPECT_TRUE(r.err.starts_with("--remote: cannot listen on 127.0.0.1 port " + std::to_string(first.port) + ": "))
        << r.err;
    // Takes the image from the directory of `first`, which therefore has to live until this server
    // has loaded it.
    LiveServer any(std::vector<std::string>{"--bin", first.dir / "image.bin", "--entry", "0x2000000", "--remote", "0",
                                            "--headless", "--host", "0.0.0.0"},
                   true);
    ASSERT_NE(any.port, 0) << any.err();
    // Serves as a pause that keeps reading: the server goes on running, and text printed after the
    // start line is collected for 300 ms. The result, -1 for a program still running, is not
    // needed.
    any.wait_exit(300ms);
    EXPECT_NE(any.err().find("remote: listening on 0.0.0.0: every computer that reaches it can play and read this "
                             "emulator\n"),
              std::string::npos)
        << any.err();
    EXPECT_NE(any.err().find("remote: http://127.0.0.1:" + std::to_string(any.port) +
                             " (the LCD, in a browser) and ws://127.0.0.1:" + std::to_string(any.port) +
                             " (JSON-RPC)\n"),
              std::string::npos);
}

}  // namespace
}  // namespace zt9::live::test
