// Runs every benchmark and ends with the table of each case beside its baseline.
#include <benchmark/benchmark.h>

#include "bench/PairTable.h"

void RegisterLiveBenchmarks();
void RegisterPropertyBenchmarks();
void RegisterSimBenchmarks();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RegisterLiveBenchmarks();
    RegisterPropertyBenchmarks();
    RegisterSimBenchmarks();
    PairTable table;
    benchmark::RunSpecifiedBenchmarks(&table);
    benchmark::Shutdown();
    return 0;
}
