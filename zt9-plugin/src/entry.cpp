// The plugin file's one exported symbol.
#include "lib.hpp"

#include <cstring>

#if defined(_WIN32)
#define ZT9_EXPORT __declspec(dllexport)
#else
#define ZT9_EXPORT __attribute__((visibility("default")))
#endif

namespace {

#if defined(_WIN32)
// With mingw-w64, thread_local variables live in emulated TLS, and the
// destructors of thread_local objects are kept under a second thread key.
// When a thread ends, the keys' cleanups run in the order the keys were made:
// if the emulated TLS key came first, its storage is freed before the objects
// in it are destroyed, and the thread's exit corrupts the heap (the machine
// thread's decoder cache and the drawing caches are such objects). Asking for
// one thread-exit destructor before any static constructor runs makes the
// destructor key first.
extern "C" int __cxa_thread_atexit(void (*)(void*), void*, void*);
extern "C" char __dso_handle;
void no_cleanup(void*) {}
struct ThreadExitKeyFirst {
    ThreadExitKeyFirst() { __cxa_thread_atexit(no_cleanup, nullptr, &__dso_handle); }
};
__attribute__((init_priority(101))) ThreadExitKeyFirst thread_exit_key_first;
#endif

bool entry_init(const char*) { return true; }
void entry_deinit() {}
const void* entry_get_factory(const char* id) {
    if (!id || std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) != 0) return nullptr;
    return &zt9::plugin::factory();
}

}  // namespace

extern "C" ZT9_EXPORT const clap_plugin_entry_t clap_entry = {
    {1, 2, 2},
    entry_init,
    entry_deinit,
    entry_get_factory,
};
