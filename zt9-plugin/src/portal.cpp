/*
 * Opens the desktop's file chooser with a D-Bus method call and turns the signal that answers it
 * into a local path. pick() runs the whole exchange on a connection of its own: it finds an
 * address, registers, subscribes, sends the message call_for() builds from a Request, then reads
 * messages until the matching Response arrives. A fresh token ties the two halves together, since
 * it goes out among the options and ends the object path on which the answer is expected. A
 * failure before the portal has handed back a request handle gives Unavailable; one after that
 * gives Cancelled.
 */
#include "portal.hpp"

#include <dbus/dbus.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>

namespace zt9::plugin::editor::portal {

namespace {

// libdbus wants a private connection closed before its last reference is dropped; unref alone is
// not enough. A shared connection must not be closed this way, so this deleter fits only what
// dbus_connection_open_private() returns.
struct ConnectionDone {
    void operator()(DBusConnection* c) const {
        dbus_connection_close(c);
        dbus_connection_unref(c);
    }
};
using Connection = std::unique_ptr<DBusConnection, ConnectionDone>;
struct MessageDone {
    void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using Message = std::unique_ptr<DBusMessage, MessageDone>;

// Ties a DBusError to a scope: libdbus needs it initialised before the first call that may fill
// it, and freed afterwards because a set error owns its message. pick() can therefore return at
// any point without cleaning up.
struct Error {
    DBusError e;
    Error() { dbus_error_init(&e); }
    ~Error() { dbus_error_free(&e); }
    bool set() const { return dbus_error_is_set(&e); }
};

// Appends {key: variant} to an open a{sv}.
template <typename Fill>
void entry(DBusMessageIter& dict, const char* key, const char* signature, Fill&& fill) {
    // The containers nest, so they are closed in the reverse order of opening, and nothing may be
    // appended to a parent while its child is open. `signature` has to describe exactly what
    // `fill` appends, or the message is malformed.
    DBusMessageIter e, v;
    dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &e);
    dbus_message_iter_append_basic(&e, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&e, DBUS_TYPE_VARIANT, signature, &v);
    fill(v);
    dbus_message_iter_close_container(&e, &v);
    dbus_message_iter_close_container(&dict, &e);
}

void append_string(DBusMessageIter& it, const std::string& s) {
    // libdbus takes the address of the value, which for a string is the address of the char
    // pointer. The text is copied into the message, so `s` need not outlive the call.
    const char* p = s.c_str();
    dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &p);
}

// One filter (sa(us)): its name and glob patterns.
void append_filter(DBusMessageIter& it, const Request& r) {
    DBusMessageIter f, list;
    dbus_message_iter_open_container(&it, DBUS_TYPE_STRUCT, nullptr, &f);
    append_string(f, r.filter_name);
    dbus_message_iter_open_container(&f, DBUS_TYPE_ARRAY, "(us)", &list);
    for (const std::string& p : r.patterns) {
        DBusMessageIter pat;
        dbus_message_iter_open_container(&list, DBUS_TYPE_STRUCT, nullptr, &pat);
        // In a portal filter 0 marks a glob pattern and 1 a MIME type.
        dbus_uint32_t glob = 0;
        dbus_message_iter_append_basic(&pat, DBUS_TYPE_UINT32, &glob);
        append_string(pat, p);
        dbus_message_iter_close_container(&list, &pat);
    }
    dbus_message_iter_close_container(&f, &list);
    dbus_message_iter_close_container(&it, &f);
}

// Builds the arguments in the order the portal's methods expect: parent window, title, then the
// a{sv} of options. The result is null if libdbus cannot create the message, which pick() reports
// as Unavailable.
Message call_for(const Request& r, const std::string& token, const std::string& parent) {
    Message m(dbus_message_new_method_call(BUS_NAME, OBJECT, CHOOSER, r.method.c_str()));
    if (!m) return m;
    DBusMessageIter it, dict;
    dbus_message_iter_init_append(m.get(), &it);
    append_string(it, parent);
    append_string(it, r.title);
    dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &dict);
    // The portal uses this token as the last element of the request's object path, which lets
    // pick() work out that path before the reply arrives.
    entry(dict, "handle_token", "s", [&](DBusMessageIter& v) { append_string(v, token); });
    entry(dict, "modal", "b", [](DBusMessageIter& v) {
        dbus_bool_t yes = TRUE;
        dbus_message_iter_append_basic(&v, DBUS_TYPE_BOOLEAN, &yes);
    });
    entry(dict, "filters", "a(sa(us))", [&](DBusMessageIter& v) {
        DBusMessageIter list;
        dbus_message_iter_open_container(&v, DBUS_TYPE_ARRAY, "(sa(us))", &list);
        append_filter(list, r);
        dbus_message_iter_close_container(&v, &list);
    });
    // The preselected filter has to equal an entry of "filters", so both are written by
    // append_filter() from the same Request.
    entry(dict, "current_filter", "(sa(us))", [&](DBusMessageIter& v) { append_filter(v, r); });
    if (!r.current_name.empty())
        entry(dict, "current_name", "s", [&](DBusMessageIter& v) { append_string(v, r.current_name); });
    dbus_message_iter_close_container(&it, &dict);
    return m;
}

// The first URI of a Response's results (a{sv} with "uris" as), if any.
std::optional<std::string> first_uri(DBusMessageIter& results) {
    // Types are checked before each recurse or read, because libdbus does not check them itself
    // and a read of the wrong type is undefined. Entries with another key or an unexpected value
    // are skipped; an empty "uris" list ends the search with no result.
    if (dbus_message_iter_get_arg_type(&results) != DBUS_TYPE_ARRAY) return std::nullopt;
    DBusMessageIter dict;
    dbus_message_iter_recurse(&results, &dict);
    for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&dict)) {
        DBusMessageIter e, v, list;
        dbus_message_iter_recurse(&dict, &e);
        if (dbus_message_iter_get_arg_type(&e) != DBUS_TYPE_STRING) continue;
        const char* key = nullptr;
        dbus_message_iter_get_basic(&e, &key);
        // The key is compared first; dbus_message_iter_next() then moves `e` from the key to its
        // value.
        if (std::string_view(key) != "uris" || !dbus_message_iter_next(&e)) continue;
        if (dbus_message_iter_get_arg_type(&e) != DBUS_TYPE_VARIANT) continue;
        dbus_message_iter_recurse(&e, &v);
        if (dbus_message_iter_get_arg_type(&v) != DBUS_TYPE_ARRAY ||
            dbus_message_iter_get_element_type(&v) != DBUS_TYPE_STRING)
            continue;
        dbus_message_iter_recurse(&v, &list);
        if (dbus_message_iter_get_arg_type(&list) != DBUS_TYPE_STRING) return std::nullopt;
        // The text belongs to the message, so it is returned as a copy.
        const char* uri = nullptr;
        dbus_message_iter_get_basic(&list, &uri);
        return std::string(uri);
    }
    return std::nullopt;
}

// The value of one hexadecimal digit in either case, or -1, which path_of_uri() takes as a bad
// escape.
int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The counter keeps the tokens of one process apart even if the random parts agree, and being
// atomic it also does so for concurrent calls. The result holds only letters, digits and
// underscores, as an element of an object path must.
std::string token() {
    static std::atomic<uint32_t> n{0};
    std::random_device rd;
    return "zt9_" + std::to_string(n.fetch_add(1)) + "_" + std::to_string(rd() % 1000000);
}

}  // namespace

// A kind other than Export gets the open dialog and leaves `current_name` empty, so call_for()
// omits that option. For an export named "Bass" the suggestion is "Bass.zt9save".
Request request_for(FileKind kind, const std::string& default_name) {
    Request r;
    if (kind == FileKind::Export) {
        r.method = "SaveFile";
        r.title = "Export save";
        r.current_name = default_name + ".zt9save";
    } else {
        r.method = "OpenFile";
        r.title = "Load firmware or shared save";
    }
    FileFilter f = filter_for(kind);
    r.filter_name = std::move(f.name);
    r.patterns = std::move(f.patterns);
    return r;
}

std::optional<std::string> path_of_uri(std::string_view uri) {
    constexpr std::string_view SCHEME = "file://";
    if (uri.substr(0, SCHEME.size()) != SCHEME) return std::nullopt;
    uri.remove_prefix(SCHEME.size());
    // "file:///path" or "file://localhost/path".
    if (uri.substr(0, 9) == "localhost") uri.remove_prefix(9);
    if (uri.empty() || uri[0] != '/') return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < uri.size(); ++i) {
        if (uri[i] != '%') {
            out += uri[i];
            continue;
        }
        // Both digits must lie inside the text: in "/a%4" the '%' is at index 2 and the length is
        // 4, so 2 + 2 >= 4 refuses it.
        if (i + 2 >= uri.size()) return std::nullopt;
        const int a = hex(uri[i + 1]), b = hex(uri[i + 2]);
        // An escaped NUL is refused because it would cut the path short wherever it is passed on
        // as a C string.
        if (a < 0 || b < 0 || (a == 0 && b == 0)) return std::nullopt;
        out += char(a * 16 + b);
        i += 2;
    }
    return out;
}

// For example, ":1.42" and "zt9_0_7" give "/org/freedesktop/portal/desktop/request/1_42/zt9_0_7".
std::string request_path(std::string_view unique_name, std::string_view tok) {
    std::string sender(unique_name);
    if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
    for (char& c : sender)
        if (c == '.') c = '_';
    return std::string(OBJECT) + "/request/" + sender + "/" + std::string(tok);
}

Answer pick(FileKind kind, const std::string& default_name, const std::string& address, const std::string& parent) {
    dbus_threads_init_default();
    Error err;
    // The session bus the environment names, else the user's bus in the runtime folder; never one
    // started for the purpose (the library would launch one through X11).
    std::string at = address;
    if (at.empty()) {
        if (const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS"); env && *env) {
            at = env;
        } else if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) {
            // With an error code, a folder that cannot be examined counts as having no bus instead
            // of throwing.
            std::error_code ec;
            if (std::filesystem::exists(std::filesystem::path(run) / "bus", ec))
                at = "unix:path=" + (std::filesystem::path(run) / "bus").string();
        }
    }
    if (at.empty() || at.starts_with("autolaunch:")) return {};
    // A private connection keeps this exchange apart from other users of libdbus in the process.
    // It does not greet the bus by itself, so it is registered by hand; that is also what gives it
    // the unique name used below.
    Connection c(dbus_connection_open_private(at.c_str(), &err.e));
    if (c && !dbus_bus_register(c.get(), &err.e)) c.reset();
    if (!c) return {};
    // With this on, libdbus may end the whole process when the bus goes away. Here a disconnection
    // has to end the loop below instead.
    dbus_connection_set_exit_on_disconnect(c.get(), FALSE);

    const Request r = request_for(kind, default_name);
    const std::string tok = token();
    const char* unique = dbus_bus_get_unique_name(c.get());
    if (!unique) return {};
    std::string expected = request_path(unique, tok);
    // Listened for before the call, so that a quick answer is not missed.
    dbus_bus_add_match(c.get(), "type='signal',interface='org.freedesktop.portal.Request',member='Response'", &err.e);
    // Reports a change of the portal's owner. Without it a portal that died with its dialog open
    // would leave the loop waiting for an answer that cannot come.
    dbus_bus_add_match(c.get(),
                       "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                       "member='NameOwnerChanged',arg0='org.freedesktop.portal.Desktop'",
                       &err.e);
    if (err.set()) return {};

    Message call = call_for(r, tok, parent);
    if (!call) return {};
    // The timeout covers only the reply that carries the handle. The user's time in the dialog is
    // not limited by it, since the choice arrives later as a signal.
    Message reply(dbus_connection_send_with_reply_and_block(c.get(), call.get(), DBUS_TIMEOUT_USE_DEFAULT, &err.e));
    if (!reply) return {};  // no portal, or one that refuses the call
    const char* handle = nullptr;
    if (!dbus_message_get_args(reply.get(), &err.e, DBUS_TYPE_OBJECT_PATH, &handle, DBUS_TYPE_INVALID) || !handle)
        return {};
    // Older portals answer on a path of their own choosing.
    const std::string path = handle;
    // The unique name of the portal that took the call. It is compared both with the sender of a
    // Response and with the old owner in NameOwnerChanged.
    const std::string portal = dbus_message_get_sender(reply.get()) ? dbus_message_get_sender(reply.get()) : "";

    // Messages that came with the reply first, then the socket; after a disconnection, what is left.
    for (bool open = true;;) {
        while (Message m{dbus_connection_pop_message(c.get())}) {
            if (dbus_message_is_signal(m.get(), "org.freedesktop.DBus", "NameOwnerChanged")) {
                const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
                if (dbus_message_get_args(m.get(), nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &old_owner,
                                          DBUS_TYPE_STRING, &new_owner, DBUS_TYPE_INVALID) &&
                    std::string_view(old_owner) == portal)
                    return {Answer::Kind::Cancelled, {}};  // the portal went away without answering
                continue;
            }
            if (!dbus_message_is_signal(m.get(), REQUEST, "Response")) continue;
            const char* at = dbus_message_get_path(m.get());
            const char* from = dbus_message_get_sender(m.get());
            // Only the portal that took the call answers it.
            if (!at || (path != at && expected != at) || !from || portal != from) continue;
            DBusMessageIter it;
            if (!dbus_message_iter_init(m.get(), &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_UINT32)
                return {Answer::Kind::Cancelled, {}};
            // Response code 0 means success; other codes mean that the user cancelled or the
            // dialog ended in another way.
            dbus_uint32_t code = 1;
            dbus_message_iter_get_basic(&it, &code);
            if (code != 0 || !dbus_message_iter_next(&it)) return {Answer::Kind::Cancelled, {}};
            auto uri = first_uri(it);
            auto file = uri ? path_of_uri(*uri) : std::nullopt;
            if (!file) return {Answer::Kind::Cancelled, {}};
            return {Answer::Kind::Chosen, *file};
        }
        if (!open) break;
        // Waits up to a second for traffic. A quiet second is no failure, so the loop goes round
        // again; a lost connection clears `open`, which allows one more pass over the queue before
        // the break above.
        open = dbus_connection_read_write(c.get(), 1000) && dbus_connection_get_is_connected(c.get());
    }
    return {Answer::Kind::Cancelled, {}};
}

}  // namespace zt9::plugin::editor::portal
