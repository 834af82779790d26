// Live acquisition and Snap against loops of the copies every frame needs at the least.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/BenchCamera.h"
#include "bench/CpuTime.h"
#include "bench/PairTable.h"

namespace {

struct FrameCase {
    const char* name;
    FrameSetup setup;
    int framesPerRun;  // enough frames that starting the sequence thread hardly counts
};

const FrameCase kLiveCases[] = {
    {"live_mono_1280x1024", {"mono", 1280, 1024}, 200},
    {"live_bgr_1280x1024", {"color", 1280, 1024}, 100},
    {"live_mono_64x64", {"mono", 64, 64}, 5000},
};

// A Snap's baseline is one turn of the live baseline's loop.
const FrameCase kSnapCases[] = {
    {"snap_mono_1280x1024", {"mono", 1280, 1024}, 1},
    {"snap_bgr_1280x1024", {"color", 1280, 1024}, 1},
    {"snap_mono_64x64", {"mono", 64, 64}, 1},
};

// One run of `framesPerRun` frames per iteration, from StartSequence to the host being told
// that the acquisition finished.
void AdapterLive(benchmark::State& state, const FrameCase& frameCase) {
    BenchCamera bench(frameCase.setup);
    if (!bench.Error().empty()) return state.SkipWithError(bench.Error().c_str());
    dev::Camera& camera = bench.Camera();
    const ProcessCpuClock cpu;
    for (auto _ : state) {
        if (camera.StartSequence(frameCase.framesPerRun, 0.0, false) != 0) {
            return state.SkipWithError("StartSequence failed");
        }
        bench.Host().WaitUntilFinished();
    }
    const auto expected = static_cast<std::size_t>(state.iterations()) * frameCase.framesPerRun;
    if (bench.Host().FramesPushed() != expected) {
        return state.SkipWithError("the host received fewer frames than requested");
    }
    state.SetItemsProcessed(static_cast<int64_t>(expected));
    cpu.Record(state, static_cast<int64_t>(expected));
}

// The same frames with nothing but the memory work: the driver fills a scratch buffer, the
// frame is copied into the image buffer, the host copies it into its queue.
void BaselineLive(benchmark::State& state, const FrameCase& frameCase) {
    const std::size_t bytes = frameCase.setup.FrameBytes();
    BenchDriver driver(frameCase.setup);
    if (!driver.IsOpen()) return state.SkipWithError("the simulated driver did not open");
    BenchHost host(bytes);
    std::vector<unsigned char> scratch(bytes);
    std::vector<unsigned char> image(bytes);
    const ProcessCpuClock cpu;
    for (auto _ : state) {
        for (int frame = 0; frame < frameCase.framesPerRun; ++frame) {
            if (!driver.Fill(scratch.data(), bytes)) return state.SkipWithError("no frame");
            std::memcpy(image.data(), scratch.data(), bytes);
            host.CopyIntoQueue(image.data(), bytes);
            benchmark::ClobberMemory();
        }
    }
    state.SetItemsProcessed(state.iterations() * frameCase.framesPerRun);
    cpu.Record(state, state.iterations() * frameCase.framesPerRun);
}

// A single frame as the host takes it: Snap, then the pixels into the host's own buffer.
void AdapterSnap(benchmark::State& state, const FrameCase& frameCase) {
    BenchCamera bench(frameCase.setup);
    if (!bench.Error().empty()) return state.SkipWithError(bench.Error().c_str());
    dev::Camera& camera = bench.Camera();
    if (camera.WritePropertyText("SnapDelay (msec)", "0") != 0) {
        return state.SkipWithError("SnapDelay (msec) refused 0");
    }
    const std::size_t bytes = frameCase.setup.FrameBytes();
    const ProcessCpuClock cpu;
    for (auto _ : state) {
        if (camera.Snap() != 0) return state.SkipWithError("Snap failed");
        bench.Host().CopyIntoQueue(camera.GetImagePixels(), bytes);
    }
    state.SetItemsProcessed(state.iterations());
    cpu.Record(state, state.iterations());
}

void RegisterFrameCases() {
    for (const FrameCase& frameCase : kLiveCases) {
        benchmark::RegisterBenchmark((std::string("adapter/") + frameCase.name).c_str(),
                                     AdapterLive, frameCase)
            ->UseRealTime()
            ->ComputeStatistics("min", BestOf)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("baseline/") + frameCase.name).c_str(),
                                     BaselineLive, frameCase)
            ->UseRealTime()
            ->ComputeStatistics("min", BestOf)
            ->Unit(benchmark::kMillisecond);
    }
    for (const FrameCase& frameCase : kSnapCases) {
        benchmark::RegisterBenchmark((std::string("adapter/") + frameCase.name).c_str(),
                                     AdapterSnap, frameCase)
            ->UseRealTime()
            ->ComputeStatistics("min", BestOf)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((std::string("baseline/") + frameCase.name).c_str(),
                                     BaselineLive, frameCase)
            ->UseRealTime()
            ->ComputeStatistics("min", BestOf)
            ->Unit(benchmark::kMicrosecond);
    }
}

}  // namespace

// Called once from main, before the benchmarks run.
void RegisterLiveBenchmarks() { RegisterFrameCases(); }
