// The user's profile folder: its place per platform, listing, reading and saving.
#include "zt9/map/folders.hpp"

#include "utf8.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#ifdef _WIN32
#include <windows.h>

#include <fstream>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zt9::map {

namespace fs = std::filesystem;

namespace {

#ifndef _WIN32
std::string errno_text(int e) { return std::system_category().message(e); }
#endif

// Going through `std::u8string` makes the path decode the bytes as UTF-8. A plain `std::string`
// would be read in the narrow encoding of the system, which on Windows is a code page. `path_text`
// is the way back.
fs::path path_of(const std::string& utf8_text) {
    return fs::path(std::u8string(utf8_text.begin(), utf8_text.end()));
}

// Joins with the platform's separator, leaving out a second one.
std::string join(std::string base, std::string_view part, Platform platform) {
    // A backslash counts as a separator for Windows only; elsewhere it is an ordinary character in
    // a file name. "/home/u/" and ".config" give "/home/u/.config".
    const bool ends_sep = !base.empty() && (base.back() == '/' || (platform == Platform::Windows && base.back() == '\\'));
    if (!ends_sep) base += platform == Platform::Windows ? '\\' : '/';
    base += part;
    return base;
}

// The whole file as text, or the message for it (without the path).
Result<std::string> read_file(const fs::path& path) {
    std::string text;
#ifdef _WIN32
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (ec) return std::unexpected(ec.message());
    if (fs::is_directory(st)) return std::unexpected(std::make_error_code(std::errc::is_a_directory).message());
    if (!fs::is_regular_file(st)) return std::unexpected("not a regular file");
    const uintmax_t size = fs::file_size(path, ec);
    if (ec) return std::unexpected(ec.message());
    if (size > MAX_PROFILE_FILE)
        return std::unexpected(fmt::format("file too large ({} bytes, a profile holds at most {})", size, MAX_PROFILE_FILE));
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(std::make_error_code(std::errc::permission_denied).message());
    text.resize(size_t(size));
    in.read(text.data(), std::streamsize(size));
    // The file can shrink after its size was taken, so the text is cut to the bytes that arrived.
    // Such a short read sets the fail bit but not the bad bit, which is why only `bad()` counts as
    // an error.
    text.resize(size_t(in.gcount()));
    if (in.bad()) return std::unexpected(std::make_error_code(std::errc::io_error).message());
#else
    // Not blocking: a FIFO named like a profile must not hang whoever lists the folder.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_text(errno));
    // Closes the descriptor on every return below, the error returns included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // The checks ask the open descriptor, not the path, so they hold for the very file that is
    // read even if the path is replaced meanwhile. Opening a directory for reading succeeds, so it
    // is turned away here.
    if (::fstat(fd, &st) != 0) return std::unexpected(errno_text(errno));
    if (S_ISDIR(st.st_mode)) return std::unexpected(errno_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return std::unexpected("not a regular file");
    if (uint64_t(st.st_size) > MAX_PROFILE_FILE)
        return std::unexpected(
            fmt::format("file too large ({} bytes, a profile holds at most {})", uint64_t(st.st_size), MAX_PROFILE_FILE));
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_text(errno));
        }
        if (n == 0) break;
        text.append(buf, size_t(n));
        // The file may grow after `fstat`, so the limit is checked again on the bytes read.
        // Exactly 1048576 bytes still pass, and the text never exceeds the limit by more than one
        // buffer.
        if (text.size() > MAX_PROFILE_FILE)
            return std::unexpected(fmt::format("file too large (more than {} bytes)", MAX_PROFILE_FILE));
    }
#endif
    if (!utf8::valid(text)) return std::unexpected("stream did not contain valid UTF-8");
    return text;
}

// Writes `text` to a new file beside `path` and moves it over `path`: the old file stays whole
// until the new one is complete. Gives the system's message on failure.
std::optional<std::string> replace_file(const fs::path& path, std::string_view text) {
    // Shared by all threads, so two saves at once in one process get different temporary names;
    // the process id keeps processes apart.
    static std::atomic<uint32_t> counter{0};
#ifdef _WIN32
    const fs::path tmp = path.parent_path() /
                         fs::path(fmt::format(".{}.tmp-{}-{}", path_text(path.filename()), GetCurrentProcessId(), counter++));
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return std::make_error_code(std::errc::permission_denied).message();
        out.write(text.data(), std::streamsize(text.size()));
        out.flush();
        if (!out) {
            out.close();
            std::error_code ec;
            fs::remove(tmp, ec);
            return std::make_error_code(std::errc::io_error).message();
        }
    }
    if (!MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        // The error code is taken before `fs::remove`, which could overwrite it.
        std::error_code ec(int(GetLastError()), std::system_category());
        std::error_code ignore;
        fs::remove(tmp, ignore);
        return ec.message();
    }
    return std::nullopt;
#else
    fs::path tmp;
    int fd = -1;
    // `O_EXCL` refuses a name that exists, perhaps left by an earlier process with the same id,
    // and the next counter value is tried. Any other error ends the attempt at once.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        // The temporary file sits in the target's folder because `rename` cannot cross file
        // systems. Its extension is like ".tmp-812-0", not ".json", so `load_dir` passes over one
        // that is left behind.
        tmp = path.parent_path() / fmt::format(".{}.tmp-{}-{}", path.filename().string(), ::getpid(), counter++);
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return errno_text(errno);
    }
    if (fd < 0) return errno_text(EEXIST);
    // `errno` comes in by value, so `close` and `unlink` cannot change the error that is reported.
    auto fail = [&](int e) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return errno_text(e);
    };
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        // `write` may take only part of the text; the next round goes on from there.
        done += size_t(n);
    }
    // The data must be on disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (::fsync(fd) != 0) return fail(errno);
    // `close` can still report a failed write. `fail` is not used here because it would close the
    // descriptor a second time.
    if (::close(fd) != 0) {
        const int e = errno;
        ::unlink(tmp.c_str());
        return errno_text(e);
    }
    // The rename swaps the file in one step: a reader opens either the old file or the new one,
    // both whole.
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int e = errno;
        ::unlink(tmp.c_str());
        return errno_text(e);
    }
    return std::nullopt;
#endif
}

// True when `path` may take a profile named `name`: nothing is there, or the profile of that
// name that it holds.
bool free_for(const fs::path& path, const std::string& name) {
    std::error_code ec;
    // The link itself is examined, so a symbolic link to nothing counts as a taken name.
    const fs::file_status st = fs::symlink_status(path, ec);
    // This test comes before `ec` because a missing file may also set `ec`, and it is the normal
    // case for a first save.
    if (st.type() == fs::file_type::not_found) return true;
    if (ec) return false;
    auto text = read_file(path);
    // A file that cannot be read or parsed counts as taken, so saving never overwrites it.
    if (!text) return false;
    auto held = Profile::from_json(*text);
    return held && held->name == name;
}

}  // namespace

std::string path_text(const fs::path& path) {
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

Platform host_platform() {
#if defined(_WIN32)
    return Platform::Windows;
#elif defined(__APPLE__)
    return Platform::MacOS;
#else
    return Platform::Linux;
#endif
}

// `platform` also picks the separators, so each rule can be tried on any host. On Linux, HOME
// "/home/u" alone gives "/home/u/.config/zt9-emu/controllers"; with XDG_CONFIG_HOME "/cfg" it is
// "/cfg/zt9-emu/controllers".
std::optional<std::string> user_dir_for(Platform platform, const EnvLookup& env) {
    auto var = [&](std::string_view name) -> std::optional<std::string> {
        auto v = env(name);
        // An empty value used as the base would put the folder at the root,
        // "/zt9-emu/controllers".
        if (v && v->empty()) return std::nullopt;
        return v;
    };
    std::optional<std::string> base;
    switch (platform) {
    case Platform::MacOS:
        if (auto home = var("HOME")) base = join(*home, "Library/Application Support", platform);
        break;
    case Platform::Linux:
        if (auto xdg = var("XDG_CONFIG_HOME"))
            base = *xdg;
        else if (auto home = var("HOME"))
            base = join(*home, ".config", platform);
        break;
    case Platform::Windows:
        if (auto appdata = var("APPDATA")) base = *appdata;
        break;
    }
    if (!base) return std::nullopt;
    return join(join(*base, "zt9-emu", platform), "controllers", platform);
}

std::optional<fs::path> user_dir() {
    const EnvLookup env = [](std::string_view name) -> std::optional<std::string> {
#ifdef _WIN32
        // Wide so that a folder with letters outside the ANSI code page survives.
        const std::wstring wide(name.begin(), name.end());
        const wchar_t* v = _wgetenv(wide.c_str());
        if (!v) return std::nullopt;
        return path_text(fs::path(v));
#else
        // `getenv` needs a terminated string, which a `string_view` does not promise.
        const char* v = std::getenv(std::string(name).c_str());
        if (!v) return std::nullopt;
        return std::string(v);
#endif
    };
    auto dir = user_dir_for(host_platform(), env);
    if (!dir) return std::nullopt;
    return path_of(*dir);
}

Listing load_dir(const fs::path& folder) {
    Listing out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return out;
    std::vector<fs::path> paths;
    // `increment(ec)` reports an error instead of throwing. An error ends the walk, and the paths
    // found so far are still read.
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path name = it->path().filename();
        // The match is exact, so "A.JSON" is left out. A directory named "x.json" gets through and
        // ends up as a message from `read_file`.
        if (name.extension() == ".json" && !name.stem().empty()) paths.push_back(folder / name);
    }
    // Directory order is unspecified. Sorting makes the result repeatable, which matters when two
    // files hold the same profile name.
    std::sort(paths.begin(), paths.end());
    for (const fs::path& path : paths) {
        auto text = read_file(path);
        if (!text) {
            out.messages.push_back(path_text(path) + ": " + text.error());
            continue;
        }
        auto profile = Profile::from_json(*text);
        if (!profile) {
            out.messages.push_back(path_text(path) + ": " + profile.error());
            continue;
        }
        out.profiles.push_back(std::move(*profile));
    }
    return out;
}

Listing all_profiles_in(const std::optional<fs::path>& folder) {
    Listing out;
    out.profiles = builtin();
    if (!folder) return out;
    Listing user = load_dir(*folder);
    for (Profile& p : user.profiles) {
        // The search also covers user profiles added earlier, so of two files with one name the
        // later path wins. With "Generic keyboard" in a.json and "X" in both b.json and c.json,
        // the list is the Akai built-in, a.json's profile, then c.json's.
        auto same = std::find_if(out.profiles.begin(), out.profiles.end(),
                                 [&](const Profile& q) { return q.name == p.name; });
        if (same != out.profiles.end())
            *same = std::move(p);
        else
            out.profiles.push_back(std::move(p));
    }
    out.messages = std::move(user.messages);
    return out;
}

Listing all_profiles() { return all_profiles_in(user_dir()); }

Result<fs::path> save_user_in(const std::optional<fs::path>& folder, const Profile& profile) {
    if (!folder) return std::unexpected("no folder for settings (APPDATA / HOME not set)");
    std::error_code ec;
    fs::create_directories(*folder, ec);
    if (ec) return std::unexpected(path_text(*folder) + ": " + ec.message());

    const std::string file = profile.file_name();
    // Relies on `file_name` ending in ".json", five characters: "akai-mpk-mini-3.json" gives
    // "akai-mpk-mini-3".
    const std::string stem = file.substr(0, file.size() - 5);  // without ".json"
    fs::path path = *folder / file;
    // A file already holding a profile of this name is accepted, so saving again overwrites it
    // instead of adding a copy. The plain name is tried first, then "-2" to "-999"; when all are
    // taken, the error names the last one.
    for (int n = 2; !free_for(path, profile.name); ++n) {
        if (n > 999) return std::unexpected(path_text(path) + ": every file of this name holds another profile");
        path = *folder / fmt::format("{}-{}.json", stem, n);
    }
    if (auto err = replace_file(path, profile.to_json())) return std::unexpected(path_text(path) + ": " + *err);
    return path;
}

Result<fs::path> save_user(const Profile& profile) { return save_user_in(user_dir(), profile); }

}  // namespace zt9::map
