// Collects the benchmark results and prints each adapter case beside its baseline.
#include "bench/PairTable.h"

#include <cstdio>
#include <string>

namespace {

constexpr const char* adapterPrefix = "adapter/";
constexpr const char* baselinePrefix = "baseline/";

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// "adapter/live mono 1280x1024/real_time" -> "live mono 1280x1024"
std::string CaseName(const std::string& name, const std::string& prefix) {
    std::string rest = name.substr(prefix.size());
    const auto slash = rest.find('/');
    return slash == std::string::npos ? rest : rest.substr(0, slash);
}

std::string UnitOf(const std::string& caseName) {
    if (StartsWith(caseName, "live")) return "frames/s";
    if (StartsWith(caseName, "snap")) return "snaps/s";
    return "ops/s";
}

}  // namespace

bool PairTable::ReportContext(const Context& context) {
    return ConsoleReporter::ReportContext(context);
}

void PairTable::ReportRuns(const std::vector<Run>& reports) {
    ConsoleReporter::ReportRuns(reports);
    for (const Run& run : reports) Record(run);
}

void PairTable::Record(const Run& run) {
    if (run.error_occurred) return;
    const bool isMedian = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
    if (run.run_type == Run::RT_Aggregate && !isMedian) return;
    const auto rate = run.counters.find("items_per_second");
    if (rate == run.counters.end()) return;

    const std::string name = run.run_name.function_name;
    const bool isAdapter = StartsWith(name, adapterPrefix);
    if (!isAdapter && !StartsWith(name, baselinePrefix)) return;
    const std::string caseName = CaseName(name, isAdapter ? adapterPrefix : baselinePrefix);

    if (rows.find(caseName) == rows.end()) caseOrder.push_back(caseName);
    Row& row = rows[caseName];
    row.unit = UnitOf(caseName);
    Side& side = isAdapter ? row.adapter : row.baseline;
    // A median of repetitions, when there is one, wins over the single runs it summarises.
    if (side.fromMedian && !isMedian) return;
    side.itemsPerSecond = rate->second.value;
    side.fromMedian = isMedian;
}

void PairTable::Finalize() {
    ConsoleReporter::Finalize();
    PrintTable();
}

namespace {

// "812 frames/s (1231.2 us)": the rate and the time one item takes.
std::string RateAndTime(double itemsPerSecond, const std::string& unit) {
    char text[96];
    std::snprintf(text, sizeof text, "%.0f %s (%.2f us)", itemsPerSecond, unit.c_str(),
                  1e6 / itemsPerSecond);
    return text;
}

}  // namespace

void PairTable::PrintTable() const {
    if (rows.empty()) return;
    std::FILE* out = stdout;
    std::fflush(out);
    std::fprintf(out, "\n| case | adapter | baseline | time ratio | added per item |\n");
    std::fprintf(out, "|---|---:|---:|---:|---:|\n");
    for (const std::string& caseName : caseOrder) {
        const Row& row = rows.at(caseName);
        const double adapter = row.adapter.itemsPerSecond;
        const double baseline = row.baseline.itemsPerSecond;
        if (adapter <= 0 || baseline <= 0) {
            std::fprintf(out, "| %s | %s | %s | - | - |\n", caseName.c_str(),
                         adapter > 0 ? RateAndTime(adapter, row.unit).c_str() : "failed",
                         baseline > 0 ? RateAndTime(baseline, row.unit).c_str() : "failed");
            continue;
        }
        // The ratio of the times per item: how much longer the adapter takes than bare memory work.
        const double ratio = baseline / adapter;
        const double addedUs = (1.0 / adapter - 1.0 / baseline) * 1e6;
        std::fprintf(out, "| %s | %s | %s | %.3f | %.2f us |\n", caseName.c_str(),
                     RateAndTime(adapter, row.unit).c_str(),
                     RateAndTime(baseline, row.unit).c_str(), ratio, addedUs);
    }
    std::fflush(out);
}
