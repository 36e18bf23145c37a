#include "jit/exec_mem.hpp"

#include <atomic>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace zt9::core::jit {

namespace {
std::atomic<bool> g_fail{false};
}

void exec_mem_fail_for_tests(bool fail) { g_fail = fail; }

#if defined(_WIN32)

namespace {
constexpr size_t COMMIT_STEP = size_t(1) << 20;
}

ExecMem::ExecMem(size_t size) {
    if (g_fail) return;
    void* p = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
    if (!p) return;
    // The first step at once: a process that refuses executable pages (a host's code-integrity
    // policy) gets no region at all, and the core keeps its interpreter.
    const size_t first = size < COMMIT_STEP ? size : COMMIT_STEP;
    if (!VirtualAlloc(p, first, MEM_COMMIT, PAGE_EXECUTE_READWRITE)) {
        VirtualFree(p, 0, MEM_RELEASE);
        return;
    }
    base_ = static_cast<uint8_t*>(p);
    size_ = size;
    committed_ = first;
}

ExecMem::~ExecMem() {
    if (base_) VirtualFree(base_, 0, MEM_RELEASE);
}

bool ExecMem::write(uint8_t* at, const uint8_t* code, size_t n) {
    const size_t end = size_t(at - base_) + n;
    if (end > committed_) {
        size_t upto = (end + COMMIT_STEP - 1) / COMMIT_STEP * COMMIT_STEP;
        if (upto > size_) upto = size_;
        if (!VirtualAlloc(base_ + committed_, upto - committed_, MEM_COMMIT, PAGE_EXECUTE_READWRITE)) return false;
        committed_ = upto;
    }
    std::memcpy(at, code, n);
    FlushInstructionCache(GetCurrentProcess(), at, n);
    return true;
}

#else

ExecMem::ExecMem(size_t size) {
    if (g_fail) return;
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    base_ = static_cast<uint8_t*>(p);
    size_ = size;
}

ExecMem::~ExecMem() {
    if (base_) munmap(base_, size_);
}

// x86-64 keeps instruction fetch coherent with stores: a plain copy is enough.
bool ExecMem::write(uint8_t* at, const uint8_t* code, size_t n) {
    std::memcpy(at, code, n);
    return true;
}

#endif

}  // namespace zt9::core::jit
