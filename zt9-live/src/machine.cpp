#include "machine.hpp"

#include "diag.hpp"
#include "numparse.hpp"
#include "report.hpp"
#include "text.hpp"
#include "usb_port.hpp"

#include "zt9/core/interp.hpp"
#include "zt9/soc/stock.hpp"

#include <fmt/format.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zt9::live {

using soc::machine::StartOptions;

bool env_present(const char* name) { return std::getenv(name) != nullptr; }

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !emu::valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

namespace {

LoadError os_error(const std::string& message) { return LoadError{false, message}; }
LoadError invalid(std::string message) { return LoadError{true, std::move(message)}; }

StartOptions start_options(const Opts& o, bool package) {
    StartOptions s;
    s.flaky_core1 = o.flaky_core1;
    s.seed = o.seed.value_or(1);
    s.mhz = o.mhz;
    s.ram_size = 0x100000;
    s.jit = !env_text("ZT9_NO_JIT");
    s.idle_skip = true;
    s.user_start = !env_present("ZT9_SUPERVISOR_START");
    s.strict = env_present("ZT9_STRICT");
    s.lcd_timed = (env_present("ZT9_STRICT") || env_present("ZT9_LCD_TIMED")) && !env_present("ZT9_LCD_INSTANT");
    s.uc25hq80 = o.uc25hq80;
    s.cpu1_survives = o.cpu1_survives;
    s.sfc_boot = package;
    return s;
}

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The flash file, sector by sector where it differs from the chip's flash.
std::optional<LoadError> load_flash_file(soc::machine::Machine& m, const std::string& path) {
    if (!exists(path)) return std::nullopt;
    auto bytes = emu::read_file(path);
    if (!bytes) return os_error(bytes.error());
    if (bytes->size() != FLASH_BYTES) return invalid(fmt::format("{}: not a {} byte flash image", path, FLASH_BYTES));
    soc::Soc& soc = m.soc;
    for (uint64_t at = 0; at < FLASH_BYTES; at += soc::spiflash::SECTOR_SIZE) {
        auto sector = std::span<const uint8_t>(*bytes).subspan(at, soc::spiflash::SECTOR_SIZE);
        if (std::equal(sector.begin(), sector.end(), soc.flash.data.begin() + std::ptrdiff_t(at))) continue;
        soc.flash.load(at, sector);
        soc.sync_xip();
    }
    return std::nullopt;
}

}  // namespace

Machine::Machine(soc::machine::Machine m) : machine(std::move(m)) {}
Machine::Machine(Machine&&) noexcept = default;
Machine& Machine::operator=(Machine&&) noexcept = default;
Machine::~Machine() = default;

uint64_t Machine::ms() const {
    uint64_t c = clock(), n = now();
    return n / c * 1000 + n % c * 1000 / c;
}

std::expected<Machine, LoadError> Machine::create(const Opts& o) {
    std::optional<soc::machine::Machine> built;
    if (o.fwsc) {
        std::optional<std::vector<uint8_t>> bank;
        if (o.syx) {
            auto b = emu::read_file(*o.syx);
            if (!b) return std::unexpected(os_error(b.error()));
            bank = std::move(*b);
        }
        auto package = emu::read_file(*o.fwsc);
        if (!package) return std::unexpected(os_error(package.error()));
        auto stock = bank ? soc::stock_from_package(*package, std::span<const uint8_t>(*bank))
                          : soc::stock_from_package(*package);
        if (!stock) return std::unexpected(invalid(fmt::format("{}: {}", *o.fwsc, stock.error())));
        built.emplace(soc::machine::Machine::from_stock(*stock, start_options(o, true)));
    } else {
        auto image = emu::read_file(o.bin);
        if (!image) return std::unexpected(os_error(image.error()));
        if (image->empty()) image->push_back(0);
        built.emplace(soc::machine::Machine::start(*image, o.entry, start_options(o, false)));
        built->boot_flash = built->soc.flash.data;
        built->usr.reset();
        built->usr_layout = soc::USR_ZT9;
    }
    Machine m(std::move(*built));
    soc::Soc& soc = m.machine.soc;
    if (env_present("ZT9_ISA_HIST")) m.machine.cpu0.syntax_profile_on = true;
    if (o.flash)
        if (auto e = load_flash_file(m.machine, *o.flash)) return std::unexpected(*e);
    if (o.usb) plug_usb(m);
    if (env_text("ZT9_SKIP_LOG")) m.skip_log.emplace();
    bool single_steps = env_text("ZT9_NO_BLOCKS").has_value();
    if (auto w = env_text("ZT9_WATCH_LEDPUT"))
        if (auto n = num::parse_u64(*w)) {
            m.watch_on = true;
            m.watch_from_ms = *n;
        }
    m.use_blocks = !single_steps && !m.watch_on;
    if (env_present("ZT9_FLAG_AUDIT")) m.flag_audit = std::make_unique<FlagAudit>();
    (void)soc;
    return m;
}

std::optional<std::string> Machine::run(uint32_t budget) {
    if (!use_blocks) return run_steps(budget);
    // The second core counts its routes and profiles its compiled code when the first does.
    if (machine.cpu1) machine.cpu1->stats = machine.cpu0.stats;
    auto r = machine.run_slice(budget);
    if (!r) return r.error();
    return std::nullopt;
}

std::optional<std::string> Machine::run_steps(uint32_t budget) {
    soc::Soc& soc = machine.soc;
    core::Cpu& cpu0 = machine.cpu0;
    soc.take_boot(cpu0);
    for (uint32_t k = 0; k < budget; ++k) {
        soc.advance(1);
        if (soc.reset_pending) {
            soc.chip_reset(cpu0);
            machine.cpu1.reset();
        }
        soc::machine::cpu0_between(cpu0, soc);
        if (watch_on && cpu0.pc == watch_pc && cpu0.r[2] != 0 && ms() >= watch_from_ms && watch_lines < WATCH_LINES) {
            ++watch_lines;
            std::string line = fmt::format("led_put(arr {:#x}, id {}, on {}) from {:#010x}\n", cpu0.r[0], cpu0.r[1],
                                           cpu0.r[2], cpu0.rets);
            std::FILE* f = REPORTS_TO_STDERR.load() ? stderr : stdout;
            std::fwrite(line.data(), 1, line.size(), f);
        }
        const uint32_t pc = cpu0.pc;
        if (flag_audit) flag_audit->before(cpu0, soc);
        bool left_windows = false;
        if (cpu0.pc_windows) {
            const auto& w = *cpu0.pc_windows;
            bool inside = (pc >= w[0] && pc <= w[1]) || (pc >= w[2] && pc <= w[3]);
            left_windows = !inside && !cpu0.outside_window;
            cpu0.outside_window = !inside;
        }
        const uint64_t skipped = soc.periph.idle_skipped;
        auto r = core::step(cpu0, soc);
        if (!r) return fmt::format("{} at pc {:#010x}", r.error().debug(), cpu0.pc);
        if (left_windows) soc::machine::pc_window_event(soc);
        if (flag_audit) flag_audit->after(cpu0);
        if (skip_log && soc.periph.idle_skipped != skipped) ++(*skip_log)[pc];
    }
    return std::nullopt;
}

std::string load_error(const Opts& o, const LoadError& e) {
    if (e.invalid_data) return e.message;
    auto unreadable = [](const std::string& path) { return !emu::read_file(path).has_value(); };
    std::string first = o.fwsc ? *o.fwsc : o.bin;
    std::string named = first;
    if (o.fwsc && o.syx && unreadable(*o.syx))
        named = *o.syx;
    else if (unreadable(first))
        named = first;
    else if (o.flash && exists(*o.flash) && unreadable(*o.flash))
        named = *o.flash;
    return fmt::format("cannot read {}: {}", named, e.message);
}

}  // namespace zt9::live
