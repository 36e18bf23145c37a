/*
 * Replaces a file as a whole and names threads, with one implementation for Windows and one for
 * POSIX systems. The new bytes go to a randomly named temporary file in the target's folder, are
 * flushed to disk, and only then take over the target's name. A failure before that last step
 * leaves the old file untouched, and removal of the temporary one is attempted.
 */
#include "platform.hpp"

#include <random>
#include <string>

#if defined(_WIN32)
#include <cstdio>
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#endif

namespace zt9::plugin::platform {

namespace {

std::string random_suffix() {
    static constexpr char ALNUM[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device rd;
    // Both bounds are inclusive: 0 to 61 covers the 62 characters and leaves out the terminating
    // zero.
    std::uniform_int_distribution<int> pick(0, 61);
    std::string s;
    for (int i = 0; i < 6; ++i) s += ALNUM[pick(rd)];
    return s;
}

}  // namespace

#if defined(_WIN32)

void name_this_thread(const char*) {}

std::error_code replace_file(const std::filesystem::path& target, std::span<const uint8_t> bytes) {
    std::filesystem::path folder = target.parent_path();
    for (int attempt = 0;; ++attempt) {
        std::filesystem::path tmp = folder / (".tmp" + random_suffix());
        // The x mode fails if the name exists, so another writer's temporary file is not
        // overwritten; a collision draws a new suffix.
        FILE* f = _wfopen(tmp.c_str(), L"wxb");
        if (!f) {
            if (errno == EEXIST && attempt < 16) continue;
            return std::error_code(errno, std::generic_category());
        }
        bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fflush(f) == 0 &&
                  _commit(_fileno(f)) == 0;
        int err = errno;
        // fclose stands first in the condition so that the file is closed after a failed write
        // too.
        ok = std::fclose(f) == 0 && ok;
        if (ok && MoveFileExW(tmp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return {};
        std::error_code ec = ok ? std::error_code(int(GetLastError()), std::system_category())
                                : std::error_code(err, std::generic_category());
        std::error_code ignored;
        std::filesystem::remove(tmp, ignored);
        return ec;
    }
}

#else

void name_this_thread(const char* name) {
#if defined(__APPLE__)
    pthread_setname_np(name);
#else
    pthread_setname_np(pthread_self(), name);
#endif
}

std::error_code replace_file(const std::filesystem::path& target, std::span<const uint8_t> bytes) {
    std::filesystem::path folder = target.parent_path();
    std::filesystem::path tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        tmp = folder / (".tmp" + random_suffix());
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return std::error_code(errno, std::generic_category());
    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return std::error_code(err, std::generic_category());
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may take only part of the bytes, so the loop goes on from done.
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        done += std::size_t(n);
    }
    // Flushed before the rename, so that the target's name is not given to data still waiting in
    // memory.
    if (::fsync(fd) != 0) return fail(errno);
    // Does not go through fail, which would close the descriptor a second time.
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return std::error_code(err, std::generic_category());
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return std::error_code(err, std::generic_category());
    }
    return {};
}

#endif

}  // namespace zt9::plugin::platform
