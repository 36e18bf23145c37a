// An output file that is written whole or not at all: the bytes go to a new file beside the
// target, which replaces the target only when everything has been written and flushed. A
// failure leaves the target as it was and removes the new file.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace zt9::emu {

class OutFile {
public:
    // Creates the new file in the target's folder (permissions 0666 before the file-creation
    // mask); the error is strerror's text.
    static std::expected<OutFile, std::string> create(const std::string& path);

    OutFile(OutFile&& o) noexcept;
    OutFile& operator=(OutFile&&) = delete;
    OutFile(const OutFile&) = delete;
    ~OutFile();

    // Appends bytes through an 8 KiB buffer. The first failure is kept and ends the writing.
    void write(std::span<const uint8_t> bytes);
    // Writes the rest, flushes it to the disk, closes the file and renames it onto the target.
    std::expected<void, std::string> commit();

private:
    OutFile(std::string target, std::string temp, int fd);
    bool flush_buffer();

    std::string target_, temp_;
    int fd_ = -1;
    int error_ = 0;
    size_t used_ = 0;
    uint8_t buf_[8192];
};

// Writes `bytes` to `path` whole or not at all.
std::expected<void, std::string> write_whole_file(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace zt9::emu
