// The plugin file's one exported symbol.
#include "lib.hpp"

#include <cstring>

#if defined(_WIN32)
#define ZT9_EXPORT __declspec(dllexport)
#else
#define ZT9_EXPORT __attribute__((visibility("default")))
#endif

namespace {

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
