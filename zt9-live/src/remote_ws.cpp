// One WebSocket connection of the remote server: calls and their answers, the plain key,
// encoder and MIDI messages, the LCD stream with its status pushes, and keep-alive pings. The
// framing is Beast's; the upgrade answer has been written already, so the stream starts open.
#include "remote.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>

namespace zt9::live::remote {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = boost::beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

// The socket under the WebSocket: while `quiet` is set it takes writes without sending them, so
// that the stream's own handshake answer (ours went out already, byte for byte) stays unsent.
struct Wire {
    tcp::socket sock;
    bool quiet = true;

    using executor_type = tcp::socket::executor_type;
    executor_type get_executor() { return sock.get_executor(); }

    template <class B>
    size_t read_some(const B& b) {
        return sock.read_some(b);
    }
    template <class B>
    size_t read_some(const B& b, error_code& ec) {
        return sock.read_some(b, ec);
    }
    template <class B>
    size_t write_some(const B& b) {
        // Claims that all bytes were written, so Beast carries on as if its answer had gone out.
        if (quiet) return asio::buffer_size(b);
        return sock.write_some(b);
    }
    template <class B>
    size_t write_some(const B& b, error_code& ec) {
        ec = {};
        if (quiet) return asio::buffer_size(b);
        return sock.write_some(b, ec);
    }
    template <class B, class H>
    auto async_read_some(const B& b, H&& h) {
        return sock.async_read_some(b, std::forward<H>(h));
    }
    template <class B, class H>
    auto async_write_some(const B& b, H&& h) {
        // No test of `quiet` here: the handshake uses the synchronous calls, and asynchronous
        // writes start only after it is cleared.
        return sock.async_write_some(b, std::forward<H>(h));
    }
};

// Beast finds this and the two functions below by argument-dependent lookup; a stream over a type
// of one's own needs them to shut down the socket.
[[maybe_unused]] void teardown(beast::role_type role, Wire& w, error_code& ec) { ws::teardown(role, w.sock, ec); }

template <class H>
void async_teardown(beast::role_type role, Wire& w, H&& h) {
    ws::async_teardown(role, w.sock, std::forward<H>(h));
}

void beast_close_socket(Wire& w) {
    error_code ec;
    w.sock.close(ec);
}

constexpr auto STREAM_EVERY = std::chrono::milliseconds(33);
constexpr auto STATUS_EVERY = std::chrono::milliseconds(500);
constexpr auto PING_AFTER = std::chrono::seconds(20);
constexpr auto SEND_LIMIT = std::chrono::seconds(5);

// Everything runs on the thread that calls `run`. The io_context advances only inside `run`,
// `send` and the destructor, so handlers never run at the same time as other code here and the
// members need no lock.
class Connection {
public:
    // Takes over `fd`: the socket owns it once assigned, and it is closed here if that fails. Asio
    // must be told the protocol, so the address family is asked of the socket first.
    Connection(int fd, Link link) : link_(std::move(link)), ws_(Wire{tcp::socket(ioc_)}) {
        error_code ec;
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
        ws_.next_layer().sock.assign(ss.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
        if (ec) {
            ::close(fd);
            ok_ = false;
        }
    }

    void run() {
        if (!ok_) return;
        ws_.read_message_max(65536);
        // Each message leaves as a single frame instead of being split at the write buffer's size.
        ws_.auto_fragment(false);
        ws_.set_option(ws::stream_base::decorator([](ws::response_type& r) { r.set(beast::http::field::server, ""); }));
        {
            // The stream can be opened only by a handshake, so it is given a made-up request. The
            // answer Beast computes from it is swallowed by `Wire`.
            beast::http::request<beast::http::empty_body> req(beast::http::verb::get, "/", 11);
            req.set(beast::http::field::host, "localhost");
            req.set(beast::http::field::connection, "Upgrade");
            req.set(beast::http::field::upgrade, "websocket");
            req.set(beast::http::field::sec_websocket_version, "13");
            req.set(beast::http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
            error_code ec;
            ws_.accept(req, ec);
            if (ec) return;
            // Cleared right after `accept`: sooner, a second handshake answer would reach the
            // peer; later, real messages would be lost.
            ws_.next_layer().quiet = false;
        }
        const auto start = Clock::now();
        last_stream_ = last_status_ = last_out_ = start;
        for (;;) {
            // Beast allows one read at a time, and `buf_` must be emptied before the next, so a
            // new one starts only when none is pending and none waits to be handled.
            if (!reading_ && !read_done_) {
                reading_ = true;
                // The handler only sets flags. The message is handled in the loop because
                // answering it calls `send`, which runs the io_context itself and must not do so
                // from inside a handler.
                ws_.async_read(buf_, [this](error_code ec, size_t) {
                    reading_ = false;
                    read_done_ = true;
                    read_ec_ = ec;
                });
            }
            auto wait = std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(500));
            if (stream_) {
                // Waits for what is left of the frame's period: 20 ms after the last frame, 13 ms.
                // When overdue it still waits 1 ms, so that reading gets its turn.
                auto since = Clock::now() - last_stream_;
                wait = since >= STREAM_EVERY ? std::chrono::milliseconds(1)
                                             : std::max<Clock::duration>(STREAM_EVERY - since, std::chrono::milliseconds(1));
            }
            const auto until = Clock::now() + wait;
            // An io_context that has run out of work stays stopped, and `run_one_until` would
            // return at once, until it is restarted.
            ioc_.restart();
            while (!read_done_ && Clock::now() < until) ioc_.run_one_until(until);
            if (read_done_) {
                // The peer's close arrives as an error too and ends the connection.
                if (read_ec_) return;
                read_done_ = false;
                const bool text = ws_.got_text();
                std::string msg = beast::buffers_to_string(buf_.data());
                buf_.consume(buf_.size());
                // Binary messages are dropped without an answer.
                if (text && !on_text(msg)) return;
            }
            if (!periodic()) return;
        }
    }

    // Closing cancels the pending read, whose handler writes to this object; `poll` runs that
    // handler while the members still exist.
    ~Connection() {
        error_code ec;
        ws_.next_layer().sock.close(ec);
        ioc_.restart();
        ioc_.poll();
    }

private:
    // Sends one message (or a ping) and waits for it, at most SEND_LIMIT.
    bool send(const std::string& data, bool binary, bool ping = false) {
        // The handler refers to these locals, so it has to be finished before this method returns.
        // The pending read may also complete during the wait; its flags are then picked up by the
        // loop in `run`.
        bool done = false;
        error_code result;
        auto h = [&](error_code ec, size_t = 0) {
            done = true;
            result = ec;
        };
        if (ping) {
            ws_.async_ping({}, [&](error_code ec) { h(ec); });
        } else {
            ws_.binary(binary);
            ws_.async_write(asio::buffer(data), h);
        }
        const auto until = Clock::now() + SEND_LIMIT;
        ioc_.restart();
        while (!done && Clock::now() < until) ioc_.run_one_until(until);
        if (!done) {
            // The peer takes nothing: the connection ends (the pending work is dropped with it).
            error_code ec;
            // Closing aborts the write, and the short run lets its handler finish while `done`,
            // `result` and `data` are still there.
            ws_.next_layer().sock.close(ec);
            ioc_.restart();
            ioc_.run_for(std::chrono::milliseconds(100));
            return false;
        }
        return !result;
    }

    bool reply(const Json& id, const Result& r) {
        if (!send(answer(id, r), false)) return false;
        last_out_ = Clock::now();
        return true;
    }

    // Returns false only when sending failed, which ends the connection; a malformed message gets
    // an error answer and the connection goes on. An object with both "method" and "type" is taken
    // as a call.
    bool on_text(const std::string& text) {
        // With exceptions turned off, bad text gives a discarded value instead of a throw.
        Json j = Json::parse(text, nullptr, false);
        if (j.is_discarded()) return reply(nullptr, std::unexpected(No{No::Kind::NotJson, {}}));
        if (j.is_object() && j.contains("method")) {
            Result r;
            const Json& m = j["method"];
            if (!m.is_string()) return reply(nullptr, std::unexpected(No{No::Kind::NotCall, {}}));
            Json params = j.contains("params") ? j["params"] : Json::object();
            const std::string& name = m.get_ref<const std::string&>();
            // Handled here and not in `call`, because the stream's switch belongs to this
            // connection.
            if (name == "ZT9.streamLcd") {
                auto on = params.is_object() ? params.find("on") : params.end();
                if (params.is_object() && on != params.end() && on->is_boolean()) {
                    stream_ = on->get<bool>();
                    r = Json::object();
                } else {
                    r = std::unexpected(No{No::Kind::BadParams, "on: true or false"});
                }
            } else {
                r = call(link_, name, params);
            }
            // Without an id the call is a notification: it is carried out, but neither its result
            // nor its error is sent. An id of null does get an answer.
            if (j.contains("id")) return reply(j["id"], r);
            return true;
        }
        // Plain messages carry their values beside "type", as in
        // {"type":"enc","enc":2,"clicks":-1}, so the message itself serves as the params. They get
        // no answer, and bad values are dropped silently.
        if (j.is_object() && j.contains("type")) {
            const Json& t = j["type"];
            if (!t.is_string()) return true;
            const std::string& type = t.get_ref<const std::string&>();
            if (type == "key") {
                auto id = whole(j, "id", 0, link_.kpx_board ? 54 : 40);
                auto down = j.find("down");
                if (id && down != j.end() && down->is_boolean()) key(link_, uint8_t(*id), down->get<bool>());
            } else if (type == "enc") {
                (void)turn(link_, j, "enc");
            } else if (type == "midi") {
                (void)midi(link_, j);
            }
            return true;
        }
        return reply(nullptr, std::unexpected(No{No::Kind::NotCall, {}}));
    }

    // Pings are sent only while the stream is off; with it on, the status text goes out every 500
    // ms even if unchanged. False means that sending failed.
    bool periodic() {
        const auto now = Clock::now();
        if (!stream_) {
            // Forgetting the revision makes the stream begin with a full frame when it is switched
            // on again, even if the LCD hasn't changed.
            last_rev_.reset();
            if (now - last_out_ >= PING_AFTER) {
                if (!send({}, false, true)) return false;
                last_out_ = Clock::now();
            }
            return true;
        }
        if (now - last_stream_ >= STREAM_EVERY) {
            // Set before the work, so the time spent on converting and sending counts towards the
            // period.
            last_stream_ = now;
            bool answered = false;
            if (auto f = stream_frame(link_, last_rev_, answered)) {
                std::vector<uint8_t> px = rgba(f->second);
                if (!send(std::string(px.begin(), px.end()), true)) return false;
                // Noted only after the frame has gone out; an unchanged LCD sends nothing.
                last_rev_ = f->first;
            }
        }
        if (Clock::now() - last_status_ >= STATUS_EVERY) {
            last_status_ = Clock::now();
            Json s{{"text", link_.status_text()}, {"type", "status"}};
            if (!send(dump(s), false)) return false;
        }
        return true;
    }

    Link link_;
    // Declared before `ws_`, whose socket is built on it, so it is also destroyed after it.
    asio::io_context ioc_;
    ws::stream<Wire> ws_;
    bool ok_ = true;
    beast::flat_buffer buf_;
    // `reading_` means a read is pending, `read_done_` that its outcome waits for the loop.
    bool reading_ = false, read_done_ = false;
    error_code read_ec_;
    bool stream_ = false;
    std::optional<uint32_t> last_rev_;
    Clock::time_point last_stream_, last_status_, last_out_;
};

}  // namespace

// Blocks until the connection ends and takes over `fd`.
void serve(int fd, Link link) {
    Connection c(fd, std::move(link));
    c.run();
}

}  // namespace zt9::live::remote
