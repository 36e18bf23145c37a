// A run with the remote server: the server attached to the emulation thread's context, and the
// headless run that has nothing but the server.
#include "remote.hpp"

#include "machine.hpp"

#include <cstdio>
#include <exception>
#include <thread>

namespace zt9::live::remote {

namespace {

// The page, embedded when zt9-live is built.
constexpr char PAGE_BYTES[] = {
#include "remote_page.inc"
};

// Text and line feed go out in one write, so that lines from several threads don't mix.
void err_text(const std::string& s) {
    std::string line = s + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

// The length is given explicitly because the array has no closing zero.
const std::string_view PAGE(PAGE_BYTES, sizeof PAGE_BYTES);

// Must run before the context is moved into its thread: the channel is made here if need be, and
// the link shares it with the context.
void attach(const Opts& opts, EmulationContext& ctx) {
    if (!opts.remote) return;
    if (!ctx.jobs) ctx.jobs = std::make_shared<Channel<Job>>();
    Link link;
    link.jobs = ctx.jobs;
    link.firmware = opts.firmware_name;
    link.leds = ctx.leds;
    link.status = ctx.status;
    if (opts.headless) link.quit = ctx.quit;
    link.kpx_board = ctx.machine.kpx();
    start(opts.host.value_or("127.0.0.1"), *opts.remote, std::move(link));
}

// Returns 1 when loading fails or the run ends halted, 101 when the emulation thread throws,
// otherwise 0.
int headless_run(const Opts& opts) {
    auto m = Machine::create(opts);
    if (!m) {
        err_text(load_error(opts, m.error()));
        return 1;
    }
    EmulationContext ctx(std::move(*m));
    ctx.flash_path = opts.flash;
    ctx.headless = true;
    ctx.usb = opts.usb;
    attach(opts, ctx);
    // Taken before `ctx` is moved away; both are needed after the thread has ended.
    auto status = ctx.status;
    auto jobs = ctx.jobs;
    // Written by the thread and read only after `join`, which orders the two, so it needs no
    // atomic.
    bool died = false;
    std::thread emu([c = std::move(ctx), &died]() mutable {
        try {
            emulation_thread(std::move(c));
        } catch (const std::exception& e) {
            err_text(std::string("emulation thread: ") + e.what());
            died = true;
        } catch (...) {
            died = true;
        }
    });
    emu.join();
    if (jobs) jobs->close();
    if (died) return 101;
    if (status->copy().starts_with("halted: ")) return 1;
    return 0;
}

}  // namespace zt9::live::remote
