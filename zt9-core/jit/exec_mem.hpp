// Executable memory for the code cache: one region mapped once, readable, writable and
// executable, released when its owner goes. One implementation per platform (exec_mem.cpp):
// Linux maps it anonymous and private (pages come as code reaches them); Windows reserves it
// whole and commits it in steps as code reaches it, so that a core's cache charges the
// system's commit limit only for what it holds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zt9::core::jit {

class ExecMem {
public:
    // Maps `size` bytes; ok() is false when the platform refuses.
    explicit ExecMem(size_t size);
    ~ExecMem();
    ExecMem(const ExecMem&) = delete;
    ExecMem& operator=(const ExecMem&) = delete;

    bool ok() const { return base_ != nullptr; }
    uint8_t* base() const { return base_; }
    size_t size() const { return size_; }
    // Copies code to `at` (inside the region) so that it can run when this returns; false when
    // the platform refuses the memory for it (the region then counts as full).
    bool write(uint8_t* at, const uint8_t* code, size_t n);

private:
    uint8_t* base_ = nullptr;
    size_t size_ = 0;
    size_t committed_ = 0;  // Windows: the bytes from base_ that may be written
};

// Test hook: while set, every new region fails to map (as when the platform refuses).
void exec_mem_fail_for_tests(bool fail);

}  // namespace zt9::core::jit
