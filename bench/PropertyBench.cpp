// Property reads and writes through the host interface against a plain map lookup.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <string>

#include "bench/BenchCamera.h"
#include "bench/CpuTime.h"
#include "bench/PairTable.h"

namespace {

// Times one property read or write per iteration, once through the camera and once on a std::map
// holding the same names and texts. Both functions take the same PropertyCase, and the
// registration at the end gives them names that differ only in the prefix, by which the result
// table pairs them. The baseline creates a camera too, but only to fill its map before the timed
// loop.
enum class Access { Read, Write };

struct PropertyCase {
    const char* name;
    const char* property;
    Access access;
    const char* values[2];  // writes alternate between the two, so every write changes the value
};

// Reads leave both `values` null, which is fine because only the write branches look at them.
const PropertyCase kPropertyCases[] = {
    {"prop_read_PixelType", "PixelType", Access::Read, {}},                   // no action
    {"prop_read_Exposure", "Exposure (msec)", Access::Read, {}},              // asks the driver
    {"prop_write_SnapDelay", "SnapDelay (msec)", Access::Write, {"0", "1"}},  // camera member
    {"prop_write_Exposure", "Exposure (msec)", Access::Write, {"10", "20"}},  // tells the driver
};

const FrameSetup kPropertySetup{"color", 1280, 1024};

void AdapterProperty(benchmark::State& state, const PropertyCase& propertyCase) {
    BenchCamera bench(kPropertySetup);
    if (!bench.Error().empty()) return state.SkipWithError(bench.Error().c_str());
    dev::Camera& camera = bench.Camera();
    char value[1024] = {};
    std::size_t turn = 0;
    // Started after the camera is set up, so that creating and initializing it does not count as
    // processor time per item.
    const ProcessCpuClock cpu;
    for (auto _ : state) {
        const int status =
            propertyCase.access == Access::Read
                ? camera.ReadPropertyText(propertyCase.property, value)
                : camera.WritePropertyText(propertyCase.property, propertyCase.values[turn++ & 1]);
        // The status is tested inside the loop, so a refused call ends the benchmark instead of
        // being timed as a fast one.
        if (status != 0) return state.SkipWithError("the property call failed");
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations());
    cpu.Record(state, state.iterations());
}

// The same names and texts in an ordered map: a lookup, then the text copied out or stored.
void BaselineProperty(benchmark::State& state, const PropertyCase& propertyCase) {
    BenchCamera bench(kPropertySetup);
    if (!bench.Error().empty()) return state.SkipWithError(bench.Error().c_str());
    std::map<std::string, std::string> properties;
    char value[1024] = {};
    // Copies every property the camera lists, so the lookup searches a map of realistic size
    // rather than one entry.
    for (unsigned i = 0; i < bench.Camera().PropertyCount(); ++i) {
        char name[1024] = {};
        bench.Camera().PropertyNameAt(i, name);
        bench.Camera().ReadPropertyText(name, value);
        properties[name] = value;
    }
    std::size_t turn = 0;
    const ProcessCpuClock cpu;
    for (auto _ : state) {
        // The map's keys are std::string, so each find first builds one from the C string; that is
        // part of the baseline's cost.
        const auto found = properties.find(propertyCase.property);
        if (found == properties.end()) return state.SkipWithError("no such property");
        if (propertyCase.access == Access::Read) {
            // strncpy fills the rest of the 1023 bytes with zeros, so a read writes equally many
            // bytes however short the text. The last byte is left alone for the terminator.
            std::strncpy(value, found->second.c_str(), sizeof value - 1);
        } else {
            // The lowest bit of `turn` picks the text: 0, 1, 2, 3 give values[0], values[1],
            // values[0], values[1].
            found->second = propertyCase.values[turn++ & 1];
        }
        benchmark::DoNotOptimize(value);
        // Makes the compiler treat memory as read here, so the text stored in the map cannot be
        // optimized away.
        benchmark::ClobberMemory();
    }
    // One item per iteration, so the table's time per item equals the time per iteration.
    state.SetItemsProcessed(state.iterations());
    cpu.Record(state, state.iterations());
}

}  // namespace

// Called once from main, before the benchmarks run.
void RegisterPropertyBenchmarks() {
    for (const PropertyCase& propertyCase : kPropertyCases) {
        // No time unit is set, so these run in the library's default, nanoseconds; the table
        // converts by each run's own unit.
        benchmark::RegisterBenchmark((std::string("adapter/") + propertyCase.name).c_str(),
                                     AdapterProperty, propertyCase)
            ->ComputeStatistics("min", BestOf);
        benchmark::RegisterBenchmark((std::string("baseline/") + propertyCase.name).c_str(),
                                     BaselineProperty, propertyCase)
            ->ComputeStatistics("min", BestOf);
    }
}
