/*
 * Replaces a file by way of a temporary one, in the order create, write, sync, close, rename, and
 * stores the emulated flash that way after a run. The steps go through an interface, whose disk
 * version turns errno into text. The target path is touched by the rename alone, so an earlier
 * error leaves its old contents in place.
 */
#include "flash_save.hpp"

#include "machine.hpp"
#include "report.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zt9::live {

namespace {

// Must be called straight after the failed call, before anything else can change errno.
std::unexpected<std::string> sys_error() { return std::unexpected(std::string(std::strerror(errno))); }

class DiskOps final : public FileOps {
public:
    std::expected<int, std::string> create(const std::string& path) override {
        // O_TRUNC empties a temporary file left by an earlier run, and O_CLOEXEC keeps the
        // descriptor out of programs started meanwhile.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) return sys_error();
        return fd;
    }
    std::expected<void, std::string> write(int fd, std::span<const uint8_t> bytes) override {
        // One write may take fewer bytes than asked, so the loop goes on from what was accepted. A
        // signal before any byte was written just repeats the call.
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                return sys_error();
            }
            done += size_t(n);
        }
        return {};
    }
    std::expected<void, std::string> sync(int fd) override {
        if (::fsync(fd) != 0) return sys_error();
        return {};
    }
    std::expected<void, std::string> close(int fd) override {
        if (::close(fd) != 0) return sys_error();
        return {};
    }
    std::expected<void, std::string> rename(const std::string& from, const std::string& to) override {
        if (::rename(from.c_str(), to.c_str()) != 0) return sys_error();
        return {};
    }
    // The result is dropped: this is cleanup after a failure, and the first error is the one to
    // report.
    void remove(const std::string& path) override { ::unlink(path.c_str()); }
};

}  // namespace

FileOps& disk_ops() {
    static DiskOps ops;
    return ops;
}

std::expected<void, std::string> write_file_whole(const std::string& path, std::span<const uint8_t> bytes,
                                                  FileOps& ops) {
    // In the same folder as the target, because rename cannot move a file between file systems.
    const std::string temp = path + ".tmp";
    auto fd = ops.create(temp);
    if (!fd) return std::unexpected(fd.error());
    auto fail = [&](std::string e) -> std::expected<void, std::string> {
        ops.remove(temp);
        return std::unexpected(std::move(e));
    };
    // In 64 KiB pieces, so that a full disk shows part way.
    for (size_t at = 0; at < bytes.size(); at += 65536) {
        // The last piece may be shorter: 100000 bytes go out as 65536 and 34464. Empty input
        // writes no piece and gives an empty file.
        if (auto w = ops.write(*fd, bytes.subspan(at, std::min<size_t>(65536, bytes.size() - at))); !w) {
            (void)ops.close(*fd);
            return fail(w.error());
        }
    }
    // The data must be on the disk before the name changes, or a crash could leave the new name on
    // incomplete contents.
    if (auto s = ops.sync(*fd); !s) {
        (void)ops.close(*fd);
        return fail(s.error());
    }
    // A failed close is not tried again, since the descriptor may already be gone or reused.
    if (auto c = ops.close(*fd); !c) return fail(c.error());
    if (auto r = ops.rename(temp, path); !r) return fail(r.error());
    return {};
}

void save_flash(Machine& m, const std::optional<std::string>& path, FileOps& ops) {
    const soc::spiflash::SpiFlash& flash = m.machine.soc.flash;
    const uint32_t n = flash.cut_count;
    // With a path the file is written even when the firmware changed nothing, so it exists after
    // the run.
    if (n == 0 && !path) return;
    std::string note;
    // The note appears once the count has reached the cut: with a cut at 5, a count of 5 shows it
    // and a count of 4 does not.
    if (flash.cut_at && n >= *flash.cut_at) note = fmt::format(", power cut at op {}", *flash.cut_at);
    say(fmt::format("flash: {} erases / programs{}", n, note));
    if (!path) return;
    if (auto w = write_file_whole(*path, flash.data, ops); !w) {
        std::string line = fmt::format("{}: {}\n", *path, w.error());
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
}

}  // namespace zt9::live
