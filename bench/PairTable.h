// Collects the benchmark results and prints each adapter case beside its baseline.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

// Benchmarks come in pairs named "adapter/<case>" and "baseline/<case>". The console output is
// kept as it is; after the last run one table gives each case's rate, its baseline's rate, the
// ratio of their times per item and the time per item the adapter adds.
class PairTable : public benchmark::ConsoleReporter {
public:
    bool ReportContext(const Context& context) override;
    void ReportRuns(const std::vector<Run>& reports) override;
    void Finalize() override;

private:
    struct Side {
        double itemsPerSecond = 0;
        bool fromMedian = false;
    };
    struct Row {
        std::string unit;
        Side adapter;
        Side baseline;
    };
    void Record(const Run& run);
    void PrintTable() const;

    std::vector<std::string> caseOrder;
    std::map<std::string, Row> rows;
};
