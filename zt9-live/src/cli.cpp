/*
 * Turns a command line into one run: an early exit, a shot, a bench, a headless run or the live
 * run with its window. The choices are tested in that order, so a shot wins over a bench when both
 * are given.
 */
#include "cli.hpp"

#include "headless.hpp"
#include "live_run.hpp"
#include "window_run.hpp"
#include "machine.hpp"
#include "opts.hpp"
#include "remote.hpp"
#include "report.hpp"

#include <cstdio>
#include <exception>
#include <thread>

namespace zt9::live {

namespace {

void put(std::FILE* f, const std::string& s) { std::fwrite(s.data(), 1, s.size(), f); }


}  // namespace

int run_program(const std::vector<std::string>& args) {
    auto parsed = parse_command_line(args, &build_stale);
    if (auto* e = std::get_if<Exit>(&parsed)) {
        // The run's own output goes through `say`; a refusal only on standard error.
        if (!e->out.empty()) {
            std::string out = e->out;
            // One trailing line feed is dropped before the text goes to say; a text ending in two
            // keeps one.
            if (out.ends_with('\n')) out.pop_back();
            say(out);
        }
        put(stderr, e->err);
        return e->status;
    }
    const Opts& opts = std::get<Opts>(parsed);
    if (opts.shot) {
        shot(opts, *opts.shot, opts.theme);
        return 0;
    }
    if (opts.bench) {
        if (env_text("ZT9_BENCH_THREAD")) {
            // An exception leaving a thread's function would end the process, so it is carried
            // over in failure and rethrown here. Reading it after join needs no lock.
            std::exception_ptr failure;
            Opts copy = opts;
            std::thread t([&failure, copy] {
                try {
                    bench(copy, *copy.bench, copy.theme);
                } catch (...) {
                    failure = std::current_exception();
                }
            });
            t.join();
            if (failure) std::rethrow_exception(failure);
        } else {
            bench(opts, *opts.bench, opts.theme);
        }
        return 0;
    }
    if (opts.headless) return remote::headless_run(opts);
    return live_run(opts, [&opts](const LiveRun& run) { run_window(opts, run, &window::open_sdl); });
}

}  // namespace zt9::live
