// The remote server of a live run: with --remote PORT another program, or a browser, plays and
// reads the running emulation. One accept thread and one thread per connection; a connection
// reaches the machine only through jobs on the emulation thread, each answered on a one-shot
// channel. The page at "/" shows the LCD; a WebSocket carries JSON-RPC 2.0 calls and the pushes.
#pragma once

#include "emu_thread.hpp"
#include "shared.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zt9::live::remote {

using Json = nlohmann::json;

// The server's handle on the run; every connection has a copy.
struct Link {
    std::shared_ptr<Channel<Job>> jobs;
    std::string firmware;
    std::shared_ptr<Locked<std::array<float, 41>>> leds;
    std::shared_ptr<Locked<std::string>> status;
    std::shared_ptr<std::atomic<bool>> quit;  // a headless run only
    bool kpx_board = false;

    // Runs `f` on the emulation thread and gives its answer; nothing when the thread no longer
    // takes jobs or drops this one unanswered.
    template <class F>
    auto ask(F f) const -> std::optional<decltype(f(std::declval<Machine&>()))> {
        using T = decltype(f(std::declval<Machine&>()));
        std::promise<T> p;
        std::future<T> answer = p.get_future();
        if (!jobs || !jobs->send([p = std::move(p), f = std::move(f)](Machine& m) mutable { p.set_value(f(m)); }))
            return std::nullopt;
        try {
            return answer.get();
        } catch (const std::future_error&) {
            return std::nullopt;
        }
    }
    std::string status_text() const { return status ? status->copy() : std::string(); }
};

// The error of a call.
struct No {
    enum class Kind { NotJson, NotCall, NoSuchMethod, BadParams, Stopped, Refused };
    Kind kind;
    std::string text;

    int code() const;
    std::string message() const;
};

using Result = std::expected<Json, No>;

// A rectangle of the 240 x 240 LCD, always inside it and at least one pixel.
struct Rect {
    uint32_t x = 0, y = 0, w = 240, h = 240;
    static std::expected<Rect, std::string> from(const Json& params);
    std::vector<uint16_t> of(const std::vector<uint16_t>& frame) const;
};

std::vector<uint8_t> rgba(const std::vector<uint16_t>& pixels);
uint32_t lcd_hash(const std::vector<uint16_t>& pixels);
std::string base64(const uint8_t* data, std::size_t n);

// A whole number from lo to hi under `key`: the value, or the parameter's error text.
std::expected<int64_t, std::string> whole(const Json& params, const char* key, int64_t lo, int64_t hi,
                                          std::optional<int64_t> fallback = std::nullopt);

// The methods (all but ZT9.streamLcd, which the connection keeps).
Result call(const Link& link, const std::string& method, const Json& params);
Result turn(const Link& link, const Json& params, const char* name);
Result midi(const Link& link, const Json& params);
// The plain key message: cancels a pending timed release of the id, then sets the key.
bool key(const Link& link, uint8_t id, bool down);
// The reply text of a call with an id.
std::string answer(const Json& id, const Result& r);
// Compact JSON, keys in ascending order, text that is not UTF-8 replaced.
std::string dump(const Json& j);

// The stream job: nothing new while the revision is `last`, else the revision and the frame.
std::optional<std::pair<uint32_t, std::vector<uint16_t>>> stream_frame(const Link& link,
                                                                     std::optional<uint32_t> last, bool& answered);

// The request head of one connection.
struct Head {
    std::string method, path;
    std::vector<std::pair<std::string, std::string>> headers;
    static std::optional<Head> parse(std::string_view text);
    std::optional<std::string> get(std::string_view name) const;
};

bool host_ok(std::string_view host);
bool origin_ok(const std::optional<std::string>& origin, std::string_view host);
// The RFC 6455 accept token of a key.
std::string accept_token(std::string_view key);

// The page at "/".
extern const std::string_view PAGE;

// Binds the listener on (address, port), prints the start lines and starts the accept thread.
// A bind failure prints its message and ends the process with status 1.
void start(const std::string& address, uint16_t port, Link link);

// Runs one WebSocket connection over the socket (the upgrade answered already); closes it.
void serve(int fd, Link link);

// The server of a run: its job channel set on `ctx`, the link built from it, the listener
// started. Called once the context is complete, before the emulation thread starts.
void attach(const Opts& opts, EmulationContext& ctx);

// The live run with nothing but the server: the emulation thread until ZT9.quit or a halt. The
// exit status: 0, 1 after a halt or a load error, 101 when the emulation thread died.
int headless_run(const Opts& opts);

}  // namespace zt9::live::remote
