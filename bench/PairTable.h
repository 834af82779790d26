// Collects the benchmark results and prints each adapter case beside its baseline.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The statistic the table reads: the best of the repetitions, the one least disturbed by other
// work on the machine. Add it to every benchmark of a pair with ComputeStatistics("min", BestOf).
double BestOf(const std::vector<double>& values);

// Benchmarks come in pairs named "adapter/<case>" and "baseline/<case>". The console output is
// kept as it is; after the last run one table gives, for each case, the rate and the time per
// item of both sides, the ratio of their times and the time the adapter adds per item, in
// elapsed time and in processor time of the whole process.
class PairTable : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& reports) override;
    void Finalize() override;

private:
    struct Side {
        double usPerItem = 0;  // elapsed
        double cpuUsPerItem = 0;
        bool fromBest = false;
    };
    struct Row {
        int64_t order = 0;  // registration order of the case's first benchmark
        std::string unit;
        Side adapter;
        Side baseline;
    };
    void Record(const Run& run);
    void PrintTable() const;

    std::map<std::string, Row> rows;
};
