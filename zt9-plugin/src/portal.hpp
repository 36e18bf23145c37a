// The desktop's file chooser through the xdg-desktop-portal FileChooser over
// the D-Bus session bus: the request is sent, then the answer waited for on
// the calling thread. Where no bus or no portal answers, the caller falls
// back to another chooser.
#pragma once

#include "files.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zt9::plugin::editor::portal {

inline constexpr char BUS_NAME[] = "org.freedesktop.portal.Desktop";
inline constexpr char OBJECT[] = "/org/freedesktop/portal/desktop";
inline constexpr char CHOOSER[] = "org.freedesktop.portal.FileChooser";
inline constexpr char REQUEST[] = "org.freedesktop.portal.Request";

// What the dialog asks for: the method ("OpenFile" or "SaveFile"), its title and options.
struct Request {
    std::string method;
    std::string title;
    std::string current_name;  // the suggested file name (saving only)
    std::string filter_name;
    std::vector<std::string> patterns;  // glob patterns of the one filter
};
Request request_for(FileKind kind, const std::string& default_name);

// The path of a "file://" URI with its %-escapes decoded; none for another
// scheme, another host than the local one, a bad escape or an escaped NUL.
std::optional<std::string> path_of_uri(std::string_view uri);

// The object path a portal answers a request on: the caller's unique bus name
// without its ':' and with '.' as '_', then the token.
std::string request_path(std::string_view unique_name, std::string_view token);

struct Answer {
    enum class Kind { Chosen, Cancelled, Unavailable } kind = Kind::Unavailable;
    std::string path;
};

// Runs the dialog over the bus at `address` (empty: the session bus that
// DBUS_SESSION_BUS_ADDRESS names, else $XDG_RUNTIME_DIR/bus) and waits for its answer. Unavailable when there is no bus, no
// portal on it or the portal refuses the call; Cancelled when the user
// cancels, the portal goes away or answers with no usable file.
// `parent` is the owning window as the portal names one ("x11:1a00007"), or empty.
Answer pick(FileKind kind, const std::string& default_name, const std::string& address = {},
            const std::string& parent = {});

}  // namespace zt9::plugin::editor::portal
