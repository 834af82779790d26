// How fast the simulated driver fills frames: the rate at which it can feed a consumer that
// takes frames back to back, for each built-in model at its whole sensor in its own pixel format.
// Google Benchmark prints bytes_per_second in binary units (G/s = 2^30 bytes per second).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/PairTable.h"
#include "driver/BrCamD.h"
#include "sim/SimControl.h"

namespace {

struct RenderCase {
    const char* model;
    bool noise;
};

const RenderCase kRenderCases[] = {
    {"mono", true},  {"color", true},  {"color-roi", true},
    {"mono", false}, {"color", false}, {"color-roi", false},
};

// One TakeRawSnapshot per iteration, unpaced, into one buffer the size the driver reports.
void SimRender(benchmark::State& state, const RenderCase& c) {
    brcamsim::Reset();
    if (!brcamsim::SelectModel(c.model)) return state.SkipWithError("unknown model");
    brcamsim::Model model = brcamsim::CurrentModel();
    model.noise = c.noise;
    if (!brcamsim::SetModel(model)) return state.SkipWithError("SetModel refused the model");
    brcamsim::SetPaced(false);
    BrCamHandle camera = OpenCamera(0);
    if (camera == nullptr) return state.SkipWithError("OpenCamera failed");
    uint32_t bytes = 0, width = 0, height = 0, pitch = 0;
    if (!GetPreviewDataSize(camera, &bytes, &width, &height, &pitch) || !StartTransfer(camera)) {
        CloseCamera(camera);
        return state.SkipWithError("the driver did not report a frame size");
    }
    std::vector<unsigned char> frame(bytes);
    for (auto _ : state) {
        uint32_t delivered = 0, number = 0;
        if (!TakeRawSnapshot(camera, frame.data(), bytes, &delivered, &number, 1000)) {
            state.SkipWithError("TakeRawSnapshot failed");
            break;
        }
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    StopTransfer(camera);
    CloseCamera(camera);
    brcamsim::Reset();
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(std::to_string(width) + "x" + std::to_string(height) + ", " +
                   std::to_string(pitch / width * 8) + "-bit");
}

}  // namespace

// Called once from main, before the benchmarks run.
void RegisterSimBenchmarks() {
    for (const RenderCase& c : kRenderCases) {
        const std::string name =
            std::string("sim_render/") + c.model + (c.noise ? "/noise" : "/noise_free");
        benchmark::RegisterBenchmark(name.c_str(), SimRender, c)
            ->UseRealTime()
            ->ComputeStatistics("min", BestOf)
            ->Unit(benchmark::kMicrosecond);
    }
}
