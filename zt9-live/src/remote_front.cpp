// The remote server's listener and HTTP front: the accept thread, the connection limits, the
// request head read under its deadline, the Host and Origin checks, the fixed answers and the
// WebSocket upgrade.
#include "remote.hpp"

#include <boost/asio/ip/address.hpp>

#include <fmt/format.h>

#include <openssl/sha.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace zt9::live::remote {

namespace {

// A head that ends exactly at this size is still taken, because client tests for the end before it
// tests the size.
constexpr size_t HEAD_LIMIT = 32768;
// Caps two separate counters: up to 8 connections are served while up to 8 more are being told
// that the server is full.
constexpr unsigned SLOTS = 8;

using Clock = std::chrono::steady_clock;

void err_line(const std::string& s) {
    std::string line = s + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// The text of a port after its colon. Empty text fails, so "localhost:" is not taken for
// "localhost".
bool digits_1_to_5(std::string_view s) {
    return !s.empty() && s.size() <= 5 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Takes exactly four decimal parts of 0 to 255. Short forms such as "127.1" fail on the count of
// parts, and "01" fails on its leading zero, which some parsers read as octal. The limit of three
// digits also keeps std::stoi from overflowing.
bool dotted_ipv4(std::string_view s) {
    if (s.empty() || s.size() > 15) return false;
    int parts = 0;
    size_t i = 0;
    while (true) {
        size_t j = i;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
        size_t n = j - i;
        if (n == 0 || n > 3 || (n > 1 && s[i] == '0')) return false;
        if (std::stoi(std::string(s.substr(i, n))) > 255) return false;
        ++parts;
        if (j == s.size()) break;
        if (s[j] != '.') return false;
        i = j + 1;
    }
    return parts == 4;
}

// A zone suffix such as "%eth0" is refused before parsing. The copy into a string supplies the
// final zero byte that inet_pton needs and a string_view does not promise.
bool ipv6_text(std::string_view s) {
    if (s.empty() || s.find('%') != std::string_view::npos) return false;
    in6_addr a{};
    return inet_pton(AF_INET6, std::string(s).c_str(), &a) == 1;
}

void set_timeout(int fd, int opt, std::chrono::microseconds left) {
    // A timeout of zero means "wait forever" to the socket, so a wait that has run out becomes one
    // microsecond. 1'500'000 microseconds split into 1 s and 500'000.
    if (left.count() < 1) left = std::chrono::microseconds(1);
    timeval tv{time_t(left.count() / 1'000'000), suseconds_t(left.count() % 1'000'000)};
    setsockopt(fd, SOL_SOCKET, opt, &tv, sizeof tv);
}

bool write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a connection
        // closed by the peer into an error return; without it the SIGPIPE would by default end the
        // whole emulator. A send timeout also ends up as false.
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

// Here n counts the bytes after the lead byte, so the last one needed is at i + n and must lie
// inside the text. The check after the loop refuses values in a longer form than needed,
// surrogates and values above 0x10FFFF: C0 AF decodes to 0x2F, which is below 0x80, and fails.
bool valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + n >= s.size()) return false;
        for (size_t k = 1; k <= n; ++k) {
            unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

const char* const MSG_HOST = "zt9-live --remote answers to an address or localhost, not to a name";
const char* const MSG_ORIGIN =
    "zt9-live --remote takes a WebSocket from its own page or from a program, not from another site's page";

// Sends one complete answer and leaves the descriptor open; closing it is up to the caller.
void respond(int fd, std::string_view status, std::string_view type, std::string_view body) {
    std::string head = fmt::format(
        "HTTP/1.1 {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n",
        status, type, body.size());
    if (!write_all(fd, head.data(), head.size())) return;
    if (!write_all(fd, body.data(), body.size())) return;
    ::shutdown(fd, SHUT_WR);
    // Closing a socket with unread input can reset the connection and cost the client the answer
    // it has not read yet. So the sending side is shut first and the rest of the input is read and
    // thrown away, until the client closes, half a second passes or about 1 MiB has come.
    const auto deadline = Clock::now() + std::chrono::milliseconds(500);
    size_t thrown = 0;
    char buf[4096];
    while (thrown < 1'048'576) {
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        set_timeout(fd, SO_RCVTIMEO, left);
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        thrown += size_t(n);
    }
}

void refuse(int fd, std::string_view status, std::string_view message) {
    respond(fd, status, "text/plain; charset=utf-8", std::string(message) + "\n");
}

// One connection, from the head to its end.
void client(int fd, Link link, bool refusing_slot) {
    const auto started = Clock::now();
    set_timeout(fd, SO_SNDTIMEO, std::chrono::seconds(5));
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    // One deadline covers the whole head. Each recv gets only the time that is left, so a client
    // sending a byte now and then still cannot hold the thread beyond two seconds here.
    const auto deadline = started + std::chrono::seconds(2);
    std::string buf;
    bool complete = false, too_large = false;
    for (;;) {
        if (buf.size() >= 4 && buf.ends_with("\r\n\r\n")) {
            complete = true;
            break;
        }
        if (buf.size() >= HEAD_LIMIT) {
            too_large = true;
            break;
        }
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        set_timeout(fd, SO_RCVTIMEO, left);
        // Reading byte by byte stops right at the blank line. Whatever follows, such as a first
        // WebSocket frame, stays in the socket for serve, which gets the descriptor but not this
        // buffer.
        char c;
        ssize_t n = ::recv(fd, &c, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buf.push_back(c);
    }
    if (too_large) {
        refuse(fd, "431 Request Header Fields Too Large",
               fmt::format("zt9-live --remote reads a request head of up to {} bytes (cookies of other servers on "
                           "this computer?)",
                           HEAD_LIMIT));
        ::close(fd);
        return;
    }
    // A head that came too late, broke off or is not UTF-8 gets no answer, just the close.
    if (!complete || !valid_utf8(buf)) {
        ::close(fd);
        return;
    }
    auto head = Head::parse(buf);
    if (!head) {
        ::close(fd);
        return;
    }
    // A missing Host becomes "", which host_ok refuses. This test comes before those of slot,
    // method and path, so a request under a foreign name gets the same 403 whatever it asks for.
    const std::string host = head->get("host").value_or("");
    if (!host_ok(host)) {
        refuse(fd, "403 Forbidden", MSG_HOST);
    } else if (refusing_slot) {
        refuse(fd, "503 Service Unavailable",
               fmt::format("zt9-live --remote serves {} connections at once, and has them: close one (a page left "
                           "open in a tab is one)",
                           SLOTS));
    } else if (head->method != "GET") {
        refuse(fd, "405 Method Not Allowed", "GET only");
    } else if (auto up = head->get("upgrade"); up && iequal(*up, "websocket")) {
        auto key = head->get("sec-websocket-key");
        // The comparison relies on `host` having passed host_ok above: by itself it would accept
        // any name that Origin and Host agree on.
        if (!origin_ok(head->get("origin"), host)) {
            refuse(fd, "403 Forbidden", MSG_ORIGIN);
        } else if (!key) {
            refuse(fd, "400 Bad Request", "no Sec-WebSocket-Key");
        } else {
            std::string h = fmt::format(
                "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Accept: {}\r\n\r\n",
                accept_token(*key));
            if (write_all(fd, h.data(), h.size())) {
                // From here serve owns the descriptor and closes it, so this path must return
                // before the close at the end. If the upgrade answer could not be sent, the code
                // falls through to that close.
                serve(fd, std::move(link));
                return;
            }
        }
    } else {
        std::string_view path = head->path;
        // Without a '?' find gives npos and the whole path stays; "/?x=1" becomes "/".
        path = path.substr(0, path.find('?'));
        if (path == "/" || path == "/index.html")
            respond(fd, "200 OK", "text/html; charset=utf-8", PAGE);
        else
            refuse(fd, "404 Not Found", "the page is at /");
    }
    ::close(fd);
}

// A slot of a counter capped at SLOTS, given back when the connection's thread ends.
struct Slot {
    std::shared_ptr<std::atomic<size_t>> counter;
    static std::optional<Slot> take(const std::shared_ptr<std::atomic<size_t>>& c) {
        // fetch_add returns the old count: with 8 slots out it gives 8, the step is undone and
        // nothing is handed out.
        if (c->fetch_add(1) >= SLOTS) {
            c->fetch_sub(1);
            return std::nullopt;
        }
        return Slot{c};
    }
    Slot(std::shared_ptr<std::atomic<size_t>> c) : counter(std::move(c)) {}
    // Moving empties the source's counter, so its destructor gives nothing back and a slot is
    // returned exactly once, however often it moved on the way to its thread.
    Slot(Slot&& o) noexcept : counter(std::move(o.counter)) {}
    Slot(const Slot&) = delete;
    ~Slot() {
        if (counter) counter->fetch_sub(1);
    }
};

void accept_loop(int listener, Link link) {
    auto served = std::make_shared<std::atomic<size_t>>(0);
    auto refusing = std::make_shared<std::atomic<size_t>>(0);
    for (;;) {
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            // An error that persists, such as running out of descriptors, would otherwise make
            // this loop spin at full speed.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        if (peer.ss_family != AF_INET && peer.ss_family != AF_INET6) {
            ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        // Both kinds of slot are tried for each connection. A served one returns its refusing slot
        // at once; one with only a refusing slot gets a thread just to hear the 503; one with
        // neither is closed without an answer, which bounds the number of connection threads at
        // 16.
        auto s = Slot::take(served);
        auto r = Slot::take(refusing);
        bool refusing_slot = false;
        if (s) {
            r.reset();
        } else if (r) {
            refusing_slot = true;
        } else {
            ::close(fd);
            continue;
        }
        std::optional<Slot> slot = s ? std::move(s) : std::move(r);
        try {
            // The closure owns the slot, so it goes back when the thread is done, after client has
            // returned. If the thread cannot be started, the closure is destroyed and the slot
            // goes back too, while the descriptor is closed in the handler.
            std::thread([fd, link, refusing_slot, slot = std::make_shared<Slot>(std::move(*slot))] {
                client(fd, link, refusing_slot);
            }).detach();
        } catch (const std::system_error&) {
            ::close(fd);  // no thread for it: the client sees the connection closed
        }
    }
}

}  // namespace

// Splits the text at each CRLF. "GET /?a=1 HTTP/1.1" gives the method "GET" and the path "/?a=1",
// and the version is dropped. A first line without a space fails the whole head, while later lines
// without a colon, among them the empty ones at the end, are skipped.
std::optional<Head> Head::parse(std::string_view text) {
    Head h;
    bool first = true;
    while (true) {
        size_t end = text.find("\r\n");
        std::string_view piece = text.substr(0, end);
        if (first) {
            size_t sp = piece.find(' ');
            if (sp == std::string_view::npos) return std::nullopt;
            h.method = std::string(piece.substr(0, sp));
            std::string_view rest = piece.substr(sp + 1);
            h.path = std::string(rest.substr(0, rest.find(' ')));
            first = false;
        } else if (size_t colon = piece.find(':'); colon != std::string_view::npos) {
            // Only the first colon separates, so "Host: localhost:8080" keeps its port in the
            // value. Names are stored in lower case for get to compare.
            std::string name(trim(piece.substr(0, colon)));
            for (char& c : name) c = lower(c);
            h.headers.emplace_back(std::move(name), std::string(trim(piece.substr(colon + 1))));
        }
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 2);
    }
    return h;
}

// `name` must be given in lower case. Of repeated headers the first one counts.
std::optional<std::string> Head::get(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (n == name) return v;
    return std::nullopt;
}

// Allows addresses and localhost, each with an optional port. Another name pointed at this
// computer is refused, because a browser would take a page loaded under it for this server's own
// and its Origin would match.
bool host_ok(std::string_view v) {
    if (v.empty()) return false;
    if (v.front() == '[') {
        size_t close = v.find(']');
        if (close == std::string_view::npos || !ipv6_text(v.substr(1, close - 1))) return false;
        std::string_view after = v.substr(close + 1);
        return after.empty() || (after.front() == ':' && digits_1_to_5(after.substr(1)));
    }
    std::string_view name = v;
    // "localhost:8080" splits into name and port. IPv6 without brackets fails here: "::1" leaves
    // the name ":", which is neither localhost nor IPv4.
    if (size_t colon = v.rfind(':'); colon != std::string_view::npos) {
        if (!digits_1_to_5(v.substr(colon + 1))) return false;
        name = v.substr(0, colon);
    }
    return iequal(name, "localhost") || dotted_ipv4(name);
}

// Browsers send Origin with a WebSocket request, so a request without one is taken to come from a
// program. Host includes the port, so a page served from another port of the same computer does
// not match.
bool origin_ok(const std::optional<std::string>& origin, std::string_view host) {
    if (!origin) return true;
    return iequal(*origin, "http://" + std::string(host));
}

std::string accept_token(std::string_view key) {
    // The appended text is fixed by the WebSocket protocol; with any other a browser rejects the
    // upgrade. The 20 raw digest bytes are encoded, not their hex text, which gives 28 characters.
    std::string text = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return base64(digest, sizeof digest);
}

void start(const std::string& address, uint16_t port, Link link) {
    boost::system::error_code ec;
    auto addr = boost::asio::ip::make_address(address, ec);
    // Does not return: std::exit ends the process, so the code after each call can rely on a valid
    // address and a listening socket.
    auto fail = [&](const std::string& why) {
        err_line(fmt::format("--remote: cannot listen on {} port {}: {}", address, port, why));
        std::fflush(stderr);
        std::exit(1);
    };
    if (ec) fail("not an IPv4 or IPv6 address");
    sockaddr_storage ss{};
    socklen_t len;
    if (addr.is_v4()) {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        auto b = addr.to_v4().to_bytes();
        std::memcpy(&a->sin_addr, b.data(), 4);
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        auto b = addr.to_v6().to_bytes();
        std::memcpy(&a->sin6_addr, b.data(), 16);
        a->sin6_scope_id = addr.to_v6().scope_id();
        len = sizeof *a;
    }
    int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fail(std::strerror(errno));
    int one = 1;
    // Lets a restarted run bind the port while old connections on it are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, 128) != 0) fail(std::strerror(errno));

    // Asks the socket for its real address, since port 0 lets the system pick the port and the
    // printed links need the chosen one.
    sockaddr_storage bound{};
    socklen_t blen = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &blen);
    std::string shown;
    if (bound.ss_family == AF_INET) {
        auto* a = reinterpret_cast<sockaddr_in*>(&bound);
        char t[INET_ADDRSTRLEN] = {};
        // The wildcard means "every interface" and is no address to open in a browser, so the link
        // shows loopback. Only this copy changes, not the listener.
        if (a->sin_addr.s_addr == htonl(INADDR_ANY)) a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        inet_ntop(AF_INET, &a->sin_addr, t, sizeof t);
        shown = fmt::format("{}:{}", t, ntohs(a->sin_port));
    } else {
        auto* a = reinterpret_cast<sockaddr_in6*>(&bound);
        char t[INET6_ADDRSTRLEN] = {};
        if (IN6_IS_ADDR_UNSPECIFIED(&a->sin6_addr)) a->sin6_addr = in6addr_loopback;
        inet_ntop(AF_INET6, &a->sin6_addr, t, sizeof t);
        shown = fmt::format("[{}]:{}", t, ntohs(a->sin6_port));
    }
    std::thread([fd, link = std::move(link)] { accept_loop(fd, link); }).detach();
    err_line(fmt::format("remote: http://{} (the LCD, in a browser) and ws://{} (JSON-RPC)", shown, shown));
    bool loopback = addr.is_v4() ? addr.to_v4().to_bytes()[0] == 127 : addr.to_v6() == boost::asio::ip::address_v6::loopback();
    if (!loopback)
        err_line(fmt::format("remote: listening on {}: every computer that reaches it can play and read this emulator",
                             address));
}

}  // namespace zt9::live::remote
