/*
 * Writes a file through a temporary one in the same folder, so that the target holds either its
 * old content or the complete new one. create opens the temporary file, write fills the buffer and
 * flush_buffer empties it, and commit syncs, closes and renames. error_ carries the first errno
 * through these calls, so a caller learns of a failed write from commit; without a commit the
 * destructor discards the new file.
 */
#include "outfile.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace zt9::emu {

namespace {
std::string error_text(int e) { return std::strerror(e); }
}  // namespace

std::expected<OutFile, std::string> OutFile::create(const std::string& path) {
    if (path.empty()) return std::unexpected(error_text(ENOENT));
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // A path that ends in a slash or names a dot entry is a directory, which rename could not
    // replace with a file.
    if (base.empty() || base == "." || base == "..") return std::unexpected(error_text(EISDIR));
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = fmt::format("{}.{}.{}-{}.tmp", dir, base, getpid(), counter++);
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return OutFile(path, std::move(temp), fd);
        if (errno != EEXIST) return std::unexpected(error_text(errno));
    }
    return std::unexpected(error_text(EEXIST));
}

OutFile::OutFile(std::string target, std::string temp, int fd)
    : target_(std::move(target)), temp_(std::move(temp)), fd_(fd) {}

OutFile::OutFile(OutFile&& o) noexcept
    : target_(std::move(o.target_)), temp_(std::move(o.temp_)), fd_(o.fd_), error_(o.error_), used_(o.used_) {
    std::memcpy(buf_, o.buf_, used_);
    // The source must give up both the descriptor and the name, or its destructor would close and
    // delete what now belongs here.
    o.fd_ = -1;
    o.temp_.clear();
}

OutFile::~OutFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

bool OutFile::flush_buffer() {
    size_t done = 0;
    while (done < used_) {
        // write may take fewer bytes than asked, so the loop goes on from done.
        ssize_t n = ::write(fd_, buf_ + done, used_ - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            return false;
        }
        done += size_t(n);
    }
    used_ = 0;
    return true;
}

void OutFile::write(std::span<const uint8_t> bytes) {
    while (!bytes.empty() && error_ == 0) {
        size_t n = std::min(bytes.size(), sizeof buf_ - used_);
        std::memcpy(buf_ + used_, bytes.data(), n);
        used_ += n;
        bytes = bytes.subspan(n);
        if (used_ == sizeof buf_) flush_buffer();
    }
}

std::expected<void, std::string> OutFile::commit() {
    if (fd_ < 0) return std::unexpected(error_text(EBADF));
    if (error_ == 0) flush_buffer();
    // EINVAL and EROFS say that this kind of file cannot be synced, not that data was lost, so
    // they do not count as failures.
    if (error_ == 0 && ::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) error_ = errno;
    int fd = fd_;
    // Cleared before close, so that the destructor cannot close the same number again, even when
    // close fails.
    fd_ = -1;
    if (::close(fd) != 0 && error_ == 0) error_ = errno;
    if (error_ == 0 && ::rename(temp_.c_str(), target_.c_str()) != 0) error_ = errno;
    if (error_ != 0) return std::unexpected(error_text(error_));  // the destructor removes the new file
    // After the rename the temporary name is gone; clearing it keeps the destructor from unlinking
    // it.
    temp_.clear();
    return {};
}

std::expected<void, std::string> write_whole_file(const std::string& path, std::span<const uint8_t> bytes) {
    auto f = OutFile::create(path);
    if (!f) return std::unexpected(f.error());
    f->write(bytes);
    return f->commit();
}

}  // namespace zt9::emu
