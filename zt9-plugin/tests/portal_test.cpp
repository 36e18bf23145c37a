// The desktop portal's file chooser against a real D-Bus daemon started here, with a small
// portal of the test's own on it that records what it was asked and answers as told.
#include "portal.hpp"

#include <dbus/dbus.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zt9::plugin::editor::portal {
namespace {

namespace fs = std::filesystem;

// A path comes only from a file URI whose host is empty or localhost. Percent escapes become raw
// bytes, so %C3%A9 turns into the two UTF-8 bytes of one letter. A cut-off escape, one that isn't
// hex and an encoded zero byte each refuse the whole URI.
TEST(PortalUri, FilePathsOnly) {
    struct Case {
        const char* uri;
        std::optional<std::string> path;
    };
    for (const Case& c : std::vector<Case>{
             {"file:///home/me/My%20Songs/a.fwsc", "/home/me/My Songs/a.fwsc"},
             {"file://localhost/tmp/x.zt9save", "/tmp/x.zt9save"},
             {"file:///tmp/%C3%A9t%C3%A9.json", "/tmp/\xC3\xA9t\xC3\xA9.json"},
             {"file://otherhost/tmp/x", std::nullopt},
             {"https://example.org/x.fwsc", std::nullopt},
             {"file:///tmp/a%2", std::nullopt},
             {"file:///tmp/a%zz", std::nullopt},
             {"file:///tmp/a%00b", std::nullopt},
             {"file://", std::nullopt},
         })
        EXPECT_EQ(path_of_uri(c.uri), c.path) << c.uri;
    // The sender's unique name loses its colon and its dot becomes an underscore, since D-Bus
    // object paths allow neither. The path follows from name and token alone, so it can be worked
    // out before the portal replies.
    EXPECT_EQ(request_path(":1.42", "zt9_3"), "/org/freedesktop/portal/desktop/request/1_42/zt9_3");
}

// A session bus of the test's own.
struct Bus {
    fs::path dir;
    std::string address;
    pid_t pid = -1;
    FILE* out = nullptr;

    Bus() {
        static int n = 0;
        // Process id and counter together keep test runs side by side, and several buses within
        // one run, out of each other's directories.
        dir = fs::temp_directory_path() / fmt::format("zt9-bus-{}-{}", getpid(), n++);
        fs::create_directories(dir);
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before the daemon reads it. The policy lets any client own any name, which
        // FakePortal needs to pose as the portal.
        std::ofstream(dir / "bus.conf") << fmt::format(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)", dir.string());
        // exec puts the daemon in place of the shell and --nofork keeps it there, so pclose waits
        // for the daemon itself. Both prints go to descriptor 1, the pipe read below.
        std::string cmd = fmt::format("exec dbus-daemon --config-file={} --nofork --print-address=1 --print-pid=1",
                                      (dir / "bus.conf").string());
        out = popen(cmd.c_str(), "r");
        if (!out) return;
        char line[512];
        // fgets waits for the daemon's output, and the colon tells the address from the pid, so
        // their order doesn't matter. If the daemon can't start, the pipe ends at once and the
        // address stays empty, which SetUp turns into a skip.
        for (int i = 0; i < 2 && std::fgets(line, sizeof line, out); ++i) {
            std::string s(line);
            while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
            if (s.find(':') != std::string::npos)
                address = s;
            else
                pid = pid_t(std::atoi(s.c_str()));
        }
    }
    ~Bus() {
        // The test for a positive pid matters: kill with 0 or -1 would signal a whole group of
        // processes. The signal has to come before pclose, which would otherwise wait for a daemon
        // that keeps running.
        if (pid > 0) kill(pid, SIGTERM);
        if (out) pclose(out);
        fs::remove_all(dir);
    }
};

// Opens a private connection, so that each caller is a separate client with its own unique name; a
// shared one could be the same connection for the same address. Registering is what gets that name
// from the bus. Returns null on failure, otherwise the caller gives the connection to done.
DBusConnection* connect(const std::string& address) {
    DBusError e;
    dbus_error_init(&e);
    DBusConnection* c = dbus_connection_open_private(address.c_str(), &e);
    if (c && !dbus_bus_register(c, &e)) {
        dbus_connection_close(c);
        dbus_connection_unref(c);
        c = nullptr;
    }
    dbus_error_free(&e);
    return c;
}

void done(DBusConnection* c) {
    if (!c) return;
    // libdbus requires a private connection to be closed before its last reference is dropped.
    dbus_connection_close(c);
    dbus_connection_unref(c);
}

// The portal's Response signal on a request path.
void respond(DBusConnection* c, const std::string& path, uint32_t code, const std::vector<std::string>& uris) {
    // Builds a response code followed by a dictionary with the single entry "uris", a variant
    // holding an array of strings. The signal names no destination, so it reaches the clients that
    // have a matching rule for it.
    DBusMessage* m = dbus_message_new_signal(path.c_str(), REQUEST, "Response");
    DBusMessageIter it, dict, e, v, list;
    dbus_message_iter_init_append(m, &it);
    dbus_message_iter_append_basic(&it, DBUS_TYPE_UINT32, &code);
    dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &dict);
    dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &e);
    const char* key = "uris";
    dbus_message_iter_append_basic(&e, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&e, DBUS_TYPE_VARIANT, "as", &v);
    dbus_message_iter_open_container(&v, DBUS_TYPE_ARRAY, "s", &list);
    for (auto& u : uris) {
        const char* p = u.c_str();
        dbus_message_iter_append_basic(&list, DBUS_TYPE_STRING, &p);
    }
    // Containers close from the inside out, in the reverse of the order they were opened.
    dbus_message_iter_close_container(&v, &list);
    dbus_message_iter_close_container(&e, &v);
    dbus_message_iter_close_container(&dict, &e);
    dbus_message_iter_close_container(&it, &dict);
    dbus_connection_send(c, m, nullptr);
    // Flushing waits until the signal is written out, as the connection may be closed right after
    // this call.
    dbus_connection_flush(c);
    dbus_message_unref(m);
}

// What the portal was asked.
struct Seen {
    // These are copies, because strings read from a message belong to it and go away when loop
    // releases it.
    std::string method, parent, title, token, current_name, filter;
    std::vector<std::string> patterns;
};

// Expects the iterator on the options dictionary. Each entry is a key followed by a variant,
// entries may come in any order, and unknown keys are passed over.
void read_options(DBusMessageIter& it, Seen& s) {
    DBusMessageIter dict;
    dbus_message_iter_recurse(&it, &dict);
    for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&dict)) {
        DBusMessageIter e, v;
        dbus_message_iter_recurse(&dict, &e);
        const char* key = nullptr;
        dbus_message_iter_get_basic(&e, &key);
        dbus_message_iter_next(&e);
        dbus_message_iter_recurse(&e, &v);
        std::string k = key;
        if ((k == "handle_token" || k == "current_name") && dbus_message_iter_get_arg_type(&v) == DBUS_TYPE_STRING) {
            const char* t = nullptr;
            dbus_message_iter_get_basic(&v, &t);
            (k == "handle_token" ? s.token : s.current_name) = t;
        } else if (k == "filters") {
            // The value is an array of filters, each a name followed by an array of pairs, and the
            // glob is the second member of a pair.
            DBusMessageIter list, f, pats;
            dbus_message_iter_recurse(&v, &list);
            dbus_message_iter_recurse(&list, &f);  // the first filter
            const char* name = nullptr;
            dbus_message_iter_get_basic(&f, &name);
            s.filter = name;
            dbus_message_iter_next(&f);
            dbus_message_iter_recurse(&f, &pats);
            for (; dbus_message_iter_get_arg_type(&pats) == DBUS_TYPE_STRUCT; dbus_message_iter_next(&pats)) {
                DBusMessageIter p;
                dbus_message_iter_recurse(&pats, &p);
                dbus_message_iter_next(&p);
                const char* glob = nullptr;
                dbus_message_iter_get_basic(&p, &glob);
                s.patterns.emplace_back(glob);
            }
        }
    }
}

// A file chooser portal that answers one request as told.
struct FakePortal {
    // Answer replies with the request path and then sends the response. Vanish replies and drops
    // its connection without a response. Refuse returns a D-Bus error, so no request ever exists.
    enum class Then { Answer, Vanish, Refuse };
    // This and the three settings below are read by the thread without a lock, so they have to be
    // set before start.
    Then then = Then::Answer;
    uint32_t code = 0;
    std::vector<std::string> uris;
    bool impostor_first = false;  // another client answers the request first

    std::string address;
    // Null when the bus or the name couldn't be had, which the tests check. Once start has run,
    // the connection belongs to the thread until it is joined.
    DBusConnection* c = nullptr;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::optional<Seen> seen;

    explicit FakePortal(std::string a) : address(std::move(a)) {
        c = connect(address);
        if (!c) return;
        DBusError e;
        dbus_error_init(&e);
        // Without queueing, a name that is already taken fails at once instead of leaving this
        // portal waiting behind another owner.
        int r = dbus_bus_request_name(c, BUS_NAME, DBUS_NAME_FLAG_DO_NOT_QUEUE, &e);
        dbus_error_free(&e);
        if (r != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) done(c), c = nullptr;
    }
    void start() {
        thread = std::thread([this] { loop(); });
    }
    ~FakePortal() {
        // The thread still uses the connection, so it has to end before done closes it. It notices
        // the flag within about 20 ms, the longest wait in loop.
        stop.store(true);
        if (thread.joinable()) thread.join();
        done(c);
    }
    std::optional<Seen> asked() {
        std::lock_guard lock(mutex);
        return seen;
    }

    void loop() {
        // The call returns after 20 ms even without traffic, so that stop is looked at again, and
        // returns false once the connection is lost.
        while (!stop.load() && c && dbus_connection_read_write(c, 20)) {
            while (DBusMessage* m = dbus_connection_pop_message(c)) {
                // The bus sends messages of its own, such as the signal for the acquired name, and
                // those are only released. A message may lack an interface, and a string_view must
                // not be built from null.
                if (dbus_message_get_type(m) == DBUS_MESSAGE_TYPE_METHOD_CALL &&
                    std::string_view(dbus_message_get_interface(m) ? dbus_message_get_interface(m) : "") == CHOOSER) {
                    bool last = answer(m);
                    dbus_message_unref(m);
                    // answer has closed the connection and set it to null, so neither loop may
                    // touch it again.
                    if (last) return;
                    continue;
                }
                dbus_message_unref(m);
            }
        }
    }

    // True when the portal is gone after it.
    bool answer(DBusMessage* call) {
        // The call's arguments are read in order: the parent window, the title, then the options.
        Seen s;
        s.method = dbus_message_get_member(call);
        DBusMessageIter it;
        dbus_message_iter_init(call, &it);
        const char* parent = nullptr;
        dbus_message_iter_get_basic(&it, &parent);
        s.parent = parent;
        dbus_message_iter_next(&it);
        const char* title = nullptr;
        dbus_message_iter_get_basic(&it, &title);
        s.title = title;
        dbus_message_iter_next(&it);
        read_options(it, s);
        {
            // The record is stored before anything is sent back, so asked has a value by the time
            // pick returns with an answer.
            std::lock_guard lock(mutex);
            seen = s;
        }
        if (then == Then::Refuse) {
            DBusMessage* err = dbus_message_new_error(call, "org.freedesktop.portal.Error.NotAllowed", "no");
            dbus_connection_send(c, err, nullptr);
            dbus_connection_flush(c);
            dbus_message_unref(err);
            return false;
        }
        // Uses the caller's unique name and the token it chose, so the response goes out on the
        // path that the caller can work out for itself.
        const std::string path = request_path(dbus_message_get_sender(call), s.token);
        DBusMessage* reply = dbus_message_new_method_return(call);
        const char* p = path.c_str();
        dbus_message_append_args(reply, DBUS_TYPE_OBJECT_PATH, &p, DBUS_TYPE_INVALID);
        dbus_connection_send(c, reply, nullptr);
        dbus_connection_flush(c);
        dbus_message_unref(reply);
        if (then == Then::Vanish) {
            done(c);
            c = nullptr;
            return true;
        }
        // The forged response has the right path and a success code and differs only in its
        // sender, so pick has to check who sent it.
        if (impostor_first) {
            DBusConnection* other = connect(address);
            respond(other, path, 0, {"file:///etc/passwd"});
            done(other);
        }
        respond(c, path, code, uris);
        return false;
    }
};

class PortalBus : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping here keeps the test body from running. The fixture is built anew for each test,
        // so each has its own bus, which outlives the portals local to the test.
        if (bus.address.empty()) GTEST_SKIP() << "no dbus-daemon";
    }
    Bus bus;
};

TEST_F(PortalBus, TheChooserIsAskedAndItsAnswerTaken) {
    struct Case {
        const char* what;
        FileKind kind;
        FakePortal::Then then;
        uint32_t code;
        std::vector<std::string> uris;
        bool impostor;
        Answer::Kind answer;
        std::string path;
    };
    using T = FakePortal::Then;
    using A = Answer::Kind;
    // A refused call gives Unavailable, as no dialog came about. Once the request was accepted, a
    // lost portal counts as Cancelled, and so does an answer that path_of_uri can't turn into a
    // path.
    const std::vector<Case> cases = {
        {"a file to load", FileKind::Load, T::Answer, 0, {"file:///tmp/My%20Songs/a.fwsc"}, false, A::Chosen,
         "/tmp/My Songs/a.fwsc"},
        {"a file to export to", FileKind::Export, T::Answer, 0, {"file:///tmp/out.zt9save"}, false, A::Chosen,
         "/tmp/out.zt9save"},
        {"the user cancels", FileKind::Load, T::Answer, 1, {}, false, A::Cancelled, ""},
        {"an answer that is no local file", FileKind::Load, T::Answer, 0, {"https://example.org/a.fwsc"}, false,
         A::Cancelled, ""},
        {"another client answers first", FileKind::Load, T::Answer, 0, {"file:///tmp/b.zt9save"}, true, A::Chosen,
         "/tmp/b.zt9save"},
        {"the portal goes away", FileKind::Load, T::Vanish, 0, {}, false, A::Cancelled, ""},
        {"the portal refuses the call", FileKind::Load, T::Refuse, 0, {}, false, A::Unavailable, ""},
    };
    for (const Case& c : cases) {
        // A new portal for each case takes the bus name again, which works because the previous
        // one closed its connection at the end of its round.
        FakePortal portal(bus.address);
        ASSERT_NE(portal.c, nullptr) << c.what;
        portal.then = c.then;
        portal.code = c.code;
        portal.uris = c.uris;
        portal.impostor_first = c.impostor;
        portal.start();
        Answer a = pick(c.kind, "My Patch_ A_B", bus.address, "x11:1a00007");
        EXPECT_EQ(int(a.kind), int(c.answer)) << c.what;
        EXPECT_EQ(a.path, c.path) << c.what;
        auto seen = portal.asked();
        ASSERT_TRUE(seen) << c.what;
        // Only an export suggests a file name, with the extension added to the given one. When
        // loading, the name passed to pick isn't sent as current_name.
        if (c.kind == FileKind::Export) {
            EXPECT_EQ(seen->method, "SaveFile");
            EXPECT_EQ(seen->current_name, "My Patch_ A_B.zt9save");
            EXPECT_EQ(seen->filter, "ZT-9 shared save");
            EXPECT_EQ(seen->patterns, std::vector<std::string>{"*.zt9save"});
        } else {
            EXPECT_EQ(seen->method, "OpenFile") << c.what;
            EXPECT_EQ(seen->current_name, "") << c.what;
            EXPECT_EQ(seen->filter, "ZT-9 firmware or shared save") << c.what;
            EXPECT_EQ(seen->patterns, (std::vector<std::string>{"*.fwsc", "*.zt9save", "*.json"})) << c.what;
        }
        EXPECT_FALSE(seen->token.empty()) << c.what;
        EXPECT_EQ(seen->parent, "x11:1a00007") << c.what;
    }
}

TEST_F(PortalBus, NoPortalOrNoBusLeavesItToTheOtherChoosers) {
    // Here the bus runs but nobody owns the portal's name; the second call has an address with no
    // socket behind it.
    EXPECT_EQ(int(pick(FileKind::Load, "x", bus.address).kind), int(Answer::Kind::Unavailable));
    EXPECT_EQ(int(pick(FileKind::Load, "x", "unix:path=" + (bus.dir / "none").string()).kind),
              int(Answer::Kind::Unavailable));
}

// The environment's session bus is the one asked; without one, no bus is started for the dialog.
TEST_F(PortalBus, TheSessionBusOfTheEnvironment) {
    struct Saved {
        const char* name;
        std::optional<std::string> value;
    };
    // The environment belongs to the whole process, so both variables are put back at the end. The
    // values are copied, since setenv may invalidate what getenv returned, and an unset variable
    // is kept apart from an empty one.
    std::vector<Saved> saved;
    for (const char* n : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) {
        const char* v = std::getenv(n);
        saved.push_back({n, v ? std::optional<std::string>(v) : std::nullopt});
    }
    {
        FakePortal portal(bus.address);
        ASSERT_NE(portal.c, nullptr);
        portal.uris = {"file:///tmp/env.fwsc"};
        portal.start();
        setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);
        // With no address passed, pick has to find the bus through the variable set above.
        Answer a = pick(FileKind::Load, "x");
        EXPECT_EQ(int(a.kind), int(Answer::Kind::Chosen));
        EXPECT_EQ(a.path, "/tmp/env.fwsc");
    }
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // Clearing the address alone isn't enough, because D-Bus clients may also look for a socket
    // named "bus" in the runtime directory. Left as it was, this could reach the desktop's real
    // portal and open a dialog.
    setenv("XDG_RUNTIME_DIR", bus.dir.c_str(), 1);  // no "bus" socket in it
    EXPECT_EQ(int(pick(FileKind::Load, "x").kind), int(Answer::Kind::Unavailable));
    // The checks after the first setenv don't end the test when they fail, so this loop is still
    // reached.
    for (auto& s : saved) {
        if (s.value)
            setenv(s.name, s.value->c_str(), 1);
        else
            unsetenv(s.name);
    }
}

}  // namespace
}  // namespace zt9::plugin::editor::portal
