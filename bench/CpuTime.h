// Processor time of the whole process, all threads, for benchmarks whose work runs off the
// benchmark's own thread.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <ctime>

// Started with the benchmark's loop; Record then stores the processor time per item, which a
// machine busy with other work distorts far less than the elapsed time, and the number of items
// one iteration handles, from which the table turns the time per iteration into time per item.
class ProcessCpuClock {
public:
    ProcessCpuClock() : start(Now()) {}

    void Record(benchmark::State& state, int64_t items) const {
        if (items <= 0 || state.iterations() <= 0) return;
        state.counters["cpu_us_per_item"] = (Now() - start) * 1e6 / static_cast<double>(items);
        state.counters["items_per_iteration"] =
            static_cast<double>(items) / static_cast<double>(state.iterations());
    }

private:
    static double Now() {
        timespec now{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
    }

    double start;
};
