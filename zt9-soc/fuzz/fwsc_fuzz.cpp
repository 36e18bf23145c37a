// Fuzz entry over the package reader: any input is read as a ".fwsc" package and as a DX7 bank.
// A memory fault is caught by the sanitizers; a broken property of a read package stops the
// program.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "zt9/soc/fwsc.hpp"
#include "zt9/soc/usr.hpp"

namespace {

using namespace zt9::soc;

void require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fwsc fuzz: %s\n", what);
    std::abort();
}

void check_unpacked(const fwsc::Unpacked& u) {
    require(u.app_at <= u.flash.size(), "app area start past the image");
    require(u.app_size <= u.flash.size() - u.app_at, "app area end past the image");
    require(u.app.size() == u.flash.size() - u.app_at, "app copy is not the image from the app area on");
    require(u.plain_end >= u.app_at + u.app_size && u.plain_end <= u.flash.size(), "plain end out of range");
    require(u.find("app.bin") != nullptr, "no app.bin in a read package");
    if (u.res) {
        require(u.res->size() % 4096 == 0 && u.res->size() >= 32, "resource block size");
        require(u.res_at >= 0x97000 && u.res_at + u.res->size() <= 0xE0000, "resource block place");
    }
    require(fwsc::flash_key(u.flash).has_value(), "read image without a key");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> in(data, size);

    if (auto u = fwsc::unpack(in)) {
        check_unpacked(*u);
        if (const fwsc::Head* usr = u->find("USR")) {
            for (const UsrLayout& layout : {USR_ZT9, USR_KPX37}) {
                std::vector<uint8_t> flash = u->flash;
                fwsc::usr_fill_defaults(flash, usr->addr, layout);
                static const std::vector<uint8_t> voices(4096, 0x11);
                (void)fwsc::usr_load_syx(flash, usr->addr, layout, voices, usr->size % 160);
            }
        }
    }

    // The input as a voice bank, into a small image at a base and slot taken from its first bytes.
    if (size >= 2) {
        const bool bank_sized = size == 4096 || size >= 4104;
        std::vector<uint8_t> flash(bank_sized ? 0x14000 : 0, 0xFF);
        const uint64_t base = uint64_t(data[0]) << 6;
        const uint64_t slot = data[1];
        if (auto n = fwsc::usr_load_syx(flash, base, USR_ZT9, in, slot)) require(*n <= 32, "more than 32 voices");
        fwsc::kpx_trim_fill_defaults(flash);
    }
    return 0;
}
