// Keeping the instrument's memory: the emulated flash written back to the --flash file, whole or
// not at all (a temporary file beside it, flushed to the disk, then renamed onto it).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

namespace zt9::live {

class Machine;

// The file operations a whole-file write needs; each fails with strerror's text. The disk's
// own (`disk_ops`), or a test's that fails where it is told to.
class FileOps {
public:
    virtual ~FileOps() = default;
    // A new file (created or truncated), open for writing; its handle.
    virtual std::expected<int, std::string> create(const std::string& path) = 0;
    virtual std::expected<void, std::string> write(int handle, std::span<const uint8_t> bytes) = 0;
    virtual std::expected<void, std::string> sync(int handle) = 0;
    virtual std::expected<void, std::string> close(int handle) = 0;
    virtual std::expected<void, std::string> rename(const std::string& from, const std::string& to) = 0;
    virtual void remove(const std::string& path) = 0;
};

FileOps& disk_ops();

// Writes `bytes` to "<path>.tmp", flushes it and renames it onto `path`. On a failure the file
// at `path` is as it was and the temporary file is removed.
std::expected<void, std::string> write_file_whole(const std::string& path, std::span<const uint8_t> bytes,
                                                  FileOps& ops = disk_ops());

// At the end of a run: "flash: N erases / programs[, power cut at op M]" (nothing without a path
// when the firmware never wrote its flash), and the 1 MiB flash written to `path`. A failed write
// is reported as "<path>: <error>" on standard error.
void save_flash(Machine& m, const std::optional<std::string>& path, FileOps& ops = disk_ops());

}  // namespace zt9::live
