// One editor frame at the default window size: the status copied, the top bar and controller row
// laid out and drawn, the panel drawn and scaled into the window. The shell runs one about every
// 16 ms beside the host, so it must stay well under that.
#include <benchmark/benchmark.h>

#include "editor.hpp"

#include "zt9/map/folders.hpp"

#include <chrono>

using namespace zt9::plugin;

namespace {

void frame(benchmark::State& state, bool kpx, bool labels) {
    auto params = std::make_shared<Zt9Params>();
    engine::Link link{std::make_shared<Channel<engine::Cmd>>(), std::make_shared<engine::Shared>()};
    link.shared->kpx = kpx;
    link.shared->running = true;
    link.shared->speed = 1.5f;
    for (std::size_t i = 0; i < link.shared->screen.size(); ++i) link.shared->screen[i] = uint16_t(i * 2654435761u >> 7);
    {
        std::lock_guard lock(params->firmware.mutex);
        params->firmware.value.name = "Bench";
    }
    params->map_view.value.profile = zt9::map::builtin()[0];
    params->map_view.value.version = 1;
    editor::Editor ed(params, link);
    ed.profile_dir.reset();
    ed.ui.show_labels = labels;
    std::vector<uint32_t> out;
    auto now = std::chrono::steady_clock::now();
    for (auto _ : state) {
        ed.frame_step({std::pair{480.0f, 300.0f}, false, false, 0.0f}, out, 960, 660, now);
        benchmark::DoNotOptimize(out.data());
    }
}

void Zt9Frame(benchmark::State& s) { frame(s, false, false); }
void Zt9FrameWithLabels(benchmark::State& s) { frame(s, false, true); }
void Kpx37Frame(benchmark::State& s) { frame(s, true, false); }

}  // namespace

BENCHMARK(Zt9Frame)->Unit(benchmark::kMillisecond);
BENCHMARK(Zt9FrameWithLabels)->Unit(benchmark::kMillisecond);
BENCHMARK(Kpx37Frame)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
