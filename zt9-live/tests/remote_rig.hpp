// The remote server's test rig: a bare-metal image that draws and answers a key, the real
// zt9-live started headless on a port of its own, and small loopback clients (plain HTTP and a
// WebSocket built on Beast, plus raw bytes for the hostile ones).
#pragma once

#include "images.hpp"
#include "run_program.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace zt9::live::test {

using Json = nlohmann::json;

// Builds a small test firmware, runs the real program on it as a child process and talks to that
// process over loopback. The generated image goes into a temporary directory, the child is spawned
// there, and its port is taken from the text it writes to standard error. The HTTP and WebSocket
// clients then need nothing but that port. The child's standard error is a pipe that is read while
// the server object's own methods run, so a test that wants fresh text or the exit status has to
// ask for it.
inline constexpr uint16_t RED = 0xF800, GREEN = 0x07E0;
inline constexpr uint8_t DRAW_KEY = 23;  // row 0, column 3

// Paints the screen red, then green while key 23 is down, red again when it comes up, and so
// on. The key is read from the matrix with row 0 selected.
inline std::vector<uint8_t> key_draw_image(uint32_t base = IMAGE_ENTRY) {
    testkit::Assembler a(base);
    // Gives the source lines that send 57600 pixels (240 x 240), two bytes each, high byte first.
    // The tag becomes the loop's label, so two fills in one program need different tags. It
    // changes r1 to r4 and leaves r0, r6 and r7 alone, which the key loops and the next fill rely
    // on.
    auto fill = [](const std::string& tag, int hi, int lo) {
        return std::vector<std::string>{"r1 = 0", "[r6+0] = r1", "r1 = 0x2c", "[r7+8] = r1", "r1 = 0x100",
                                        "[r6+0] = r1", "r2 = 57600", "r3 = " + std::to_string(hi),
                                        "r4 = " + std::to_string(lo), tag + ":", "[r7+8] = r3", "[r7+8] = r4",
                                        "r2 = r2 + -1", "if (r2 != 0) goto " + tag};
    };
    // This part runs once: the label top stands at its end, so the later goto repeats the painting
    // and the waiting but not the set-up. r0 is left at 0x50000 for the key loops.
    std::vector<std::string> p = {
        "r6 = 0x50080", "r7 = 0x11D00", "r1 = 0", "[r6+0] = r1", "r1 = 0x29", "[r7+8] = r1", "r1 = 0x100",
        "[r6+0] = r1",
        // Row line 0 active: two bytes into the row shift register, then a rising bit 1 of port A.
        "r0 = 0x11E00", "r1 = 0xFF", "[r0+8] = r1", "r1 = 0xFE", "[r0+8] = r1", "r0 = 0x50000", "r1 = 0",
        "[r0+0] = r1", "r1 = 2", "[r0+0] = r1", "top:"};
    for (auto& l : fill("red", 0xF8, 0x00)) p.push_back(l);
    // The key pulls its bit low: bit 7 of [r0+4] is 1 while the key is up, and the loop spins
    // until it reads 0. The bit is not looked at during a paint, so a press that begins and ends
    // within one goes unseen.
    for (auto& l : std::vector<std::string>{"down:", "r1 = [r0+4]", "r1 = r1 & 0x80", "if (r1 != 0) goto down"})
        p.push_back(l);
    for (auto& l : fill("green", 0x07, 0xE0)) p.push_back(l);
    for (auto& l : std::vector<std::string>{"up:", "r1 = [r0+4]", "r1 = r1 & 0x80", "if (r1 == 0) goto up",
                                            "goto top"})
        p.push_back(l);
    a.program(p);
    return a.assemble();
}

// zt9-live --remote 0 --headless over an image, its port read from its start line.
class LiveServer {
public:
    // The image has to be on disk before the child starts. Relative paths in `extra` land in
    // `dir`, which is the child's working directory.
    explicit LiveServer(const std::vector<uint8_t>& image, std::vector<std::string> extra = {}) {
        write_image(dir / "image.bin", image);
        std::vector<std::string> args = {"--bin", dir / "image.bin", "--entry", "0x2000000", "--remote", "0",
                                         "--headless"};
        args.insert(args.end(), extra.begin(), extra.end());
        start(args);
    }
    // Passes the arguments on as they are: no image is written and no --remote or --headless is
    // added, so the caller supplies them all.
    explicit LiveServer(std::vector<std::string> args, bool) { start(args); }
    ~LiveServer() {
        if (pid > 0) {
            // A child that was already reaped has left pid at -1, so the signal cannot hit a
            // process that has since been given the same number. The wait afterwards reaps the
            // killed child.
            kill(pid, SIGKILL);
            wait_exit(std::chrono::seconds(10));
        }
        if (err_fd >= 0) close(err_fd);
    }

    // The exit status once the program ends within `limit` (-1 when it does not).
    int wait_exit(std::chrono::milliseconds limit) {
        // With no child left to reap, the stored status comes back at once, so a second call after
        // the exit gives the same result as the first.
        if (pid <= 0) return status;
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            int st = 0;
            pid_t r = waitpid(pid, &st, WNOHANG);
            if (r == pid) {
                pid = -1;
                // A normal end gives the exit code, an end by signal 128 plus its number: SIGKILL,
                // 9, gives 137.
                status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                return status;
            }
            // Reading while waiting keeps the pipe from filling up; a child blocked on writing to
            // a full pipe would never exit.
            drain_err(10);
        }
        return -1;
    }
    // Standard error so far.
    std::string err() {
        drain_err(0);
        return err_text;
    }

    TempDir dir;
    // Stays 0 when the start line never came, which is what tests check before they connect.
    uint16_t port = 0;
    pid_t pid = -1;
    int status = -1;

private:
    void start(const std::vector<std::string>& args) {
        std::vector<std::string> argv_s{ZT9_LIVE_EXE};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // These pointers lead into the strings of argv_s, which must stay unchanged until the
        // spawn is done.
        for (auto& a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);
        int err[2];
        if (pipe(err) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&fa, err[1], 2);
        posix_spawn_file_actions_addclose(&fa, err[0]);
        posix_spawn_file_actions_addchdir_np(&fa, dir.path.c_str());
        int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        // The parent's copy of the write end has to go, or reading would never reach the end of
        // the stream after the child exits.
        close(err[1]);
        err_fd = err[0];
        if (rc != 0) {
            pid = -1;
            return;
        }
        // The space after the digits matters: a read can stop in the middle of the number, and
        // without the space "80" of "8080" would already match.
        const std::regex line(R"(remote: http://127\.0\.0\.1:(\d+) )");
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < until) {
            drain_err(50);
            std::smatch m;
            if (std::regex_search(err_text, m, line)) {
                port = uint16_t(std::stoi(m[1]));
                return;
            }
            int st;
            // A child that ends before printing its line is reaped here and its status kept, so
            // the caller does not sit out the 30 seconds.
            if (waitpid(pid, &st, WNOHANG) == pid) {
                pid = -1;
                status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                return;
            }
        }
    }
    // Waits up to `ms` for the first piece of text, then takes whatever else is ready without
    // waiting, since `ms` drops to 0. At the end of the stream it closes the pipe, and later calls
    // return at once.
    void drain_err(int ms) {
        if (err_fd < 0) return;
        pollfd p{err_fd, POLLIN, 0};
        while (poll(&p, 1, ms) > 0) {
            char buf[4096];
            ssize_t n = read(err_fd, buf, sizeof buf);
            if (n <= 0) {
                close(err_fd);
                err_fd = -1;
                return;
            }
            err_text.append(buf, size_t(n));
            ms = 0;
        }
    }
    int err_fd = -1;
    std::string err_text;
};

// A raw loopback connection with time-outs.
class Raw {
public:
    explicit Raw(uint16_t port) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // After a failed connect fd is -1: send then returns false, and read_all gives an empty
        // string with `closed` still false.
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~Raw() {
        if (fd >= 0) close(fd);
    }
    // The object owns its descriptor; a copy would close the same number a second time.
    Raw(const Raw&) = delete;
    bool send(const std::string& s) {
        size_t off = 0;
        while (off < s.size()) {
            // One call may take just part of the data, hence the loop. MSG_NOSIGNAL turns a write
            // to a closed connection into an error instead of a SIGPIPE that would end the test
            // program.
            ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return false;
            off += size_t(n);
        }
        return true;
    }
    // Everything until the peer closes (or `limit` passes).
    std::string read_all(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::string s;
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // The limit covers the whole read, not each piece, so a peer that trickles bytes
            // cannot stretch it.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, int(left.count())) <= 0) break;
            char buf[65536];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                closed = true;
                break;
            }
            s.append(buf, size_t(n));
        }
        return s;
    }
    int fd = -1;
    // Tells a connection ended by the peer, or by an error, from a read that ran out of time; both
    // may return the same text.
    bool closed = false;
};

// One HTTP request on a fresh connection; the whole answer.
inline std::string http(uint16_t port, const std::string& request) {
    Raw r(port);
    r.send(request);
    return r.read_all();
}

inline std::string host_of(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// A WebSocket client on Beast: calls, plain messages, frames.
class Client {
public:
    explicit Client(uint16_t port, std::string origin = {}) : ws(ioc) {
        namespace asio = boost::asio;
        asio::ip::tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
        ws.next_layer().connect(ep);
        if (!origin.empty())
            ws.set_option(boost::beast::websocket::stream_base::decorator(
                [origin](boost::beast::websocket::request_type& r) { r.set("Origin", origin); }));
        ws.handshake(host_of(port), "/");
        // One mebibyte leaves room for the largest messages the tests ask for, a whole screen as
        // base64 being 307200 characters.
        ws.read_message_max(1 << 20);
        timeval tv{20, 0};
        setsockopt(ws.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    void send(const std::string& text) {
        ws.text(true);
        ws.write(boost::asio::buffer(text));
    }
    // The next message: its text and whether it came as bytes.
    std::pair<std::string, bool> next() {
        boost::beast::flat_buffer b;
        ws.read(b);
        return {boost::beast::buffers_to_string(b.data()), ws.got_binary()};
    }
    // The next text message that is not a status push.
    Json answer() {
        for (;;) {
            auto [m, bin] = next();
            if (bin) continue;
            Json j = Json::parse(m);
            if (j.is_object() && j.value("type", "") == "status") continue;
            return j;
        }
    }
    // Does not compare the id of the answer with its own, so it suits one outstanding call at a
    // time. Frames that arrive before the answer are dropped.
    Json call(const std::string& method, const Json& params = Json::object(), int id = 1) {
        send(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump());
        return answer();
    }
    // Returns the answer's text untouched, so that tests can compare key order and spacing, which
    // parsing would lose.
    std::string raw_answer(const std::string& text) {
        send(text);
        for (;;) {
            auto [m, bin] = next();
            if (bin || m.find("\"type\":\"status\"") != std::string::npos) continue;
            return m;
        }
    }
    // Declared before ws, which is built on it and has to be destroyed first.
    boost::asio::io_context ioc;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws;
};

// Another program (found on PATH) in `cwd`; its streams and exit status.
inline Ran run_live_command(const std::vector<std::string>& args, const std::string& cwd) {
    std::vector<std::string> a = args;
    std::vector<char*> argv;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addclose(&fa, err[0]);
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
        close(out[0]);
        close(err[0]);
        return {};
    }
    Ran r;
    // Both pipes are read at the same time: a child blocked on a full error pipe would never close
    // its output, and reading one after the other would hang.
    std::thread t([&] { r.err = slurp(err[0]); });
    r.out = slurp(out[0]);
    t.join();
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

}  // namespace zt9::live::test
