// Collects the benchmark results and prints each adapter case beside its baseline.
#include "bench/PairTable.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

// Turns the stream of benchmark results into one row per case, with an adapter and a baseline
// side. ReportRuns passes each result to the console and then to Record, which filters it, finds
// its row by the name after the prefix and stores times per item. Finalize prints the rows once
// the console reporter is done. A time of 0 means that nothing was recorded, which the formatting
// helpers show as "failed" or "-".
constexpr const char* adapterPrefix = "adapter/";
constexpr const char* baselinePrefix = "baseline/";

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// "adapter/live_mono_1280x1024" -> "live_mono_1280x1024"
std::string CaseName(const std::string& name, const std::string& prefix) {
    // Also drops whatever follows a further slash, so "adapter/live_x/5" and "baseline/live_x"
    // would share the row "live_x".
    std::string rest = name.substr(prefix.size());
    const auto slash = rest.find('/');
    return slash == std::string::npos ? rest : rest.substr(0, slash);
}

// The unit hangs on how the case name begins, so a new kind of case shows "ops/s" until it is
// added here.
std::string UnitOf(const std::string& caseName) {
    if (StartsWith(caseName, "live")) return "frames/s";
    if (StartsWith(caseName, "snap")) return "snaps/s";
    return "ops/s";
}

// "812 frames/s (1231.20 us)": the rate and the elapsed time of one item.
std::string RateAndTime(double usPerItem, const std::string& unit) {
    if (usPerItem <= 0) return "failed";
    char text[96];
    std::snprintf(text, sizeof text, "%.0f %s (%.2f us)", 1e6 / usPerItem, unit.c_str(), usPerItem);
    return text;
}

// "1.047 / +55.10 us": how many times longer the adapter takes, and the time it adds.
std::string Comparison(double adapterUs, double baselineUs) {
    // A missing side has time 0; this keeps it from being divided by or shown as a gain.
    if (adapterUs <= 0 || baselineUs <= 0) return "-";
    char text[64];
    std::snprintf(text, sizeof text, "%.3f / %+.2f us", adapterUs / baselineUs,
                  adapterUs - baselineUs);
    return text;
}

}  // namespace

double BestOf(const std::vector<double>& values) {
    // For an empty vector min_element returns end(), which must not be dereferenced.
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

void PairTable::ReportRuns(const std::vector<Run>& reports) {
    ConsoleReporter::ReportRuns(reports);
    for (const Run& run : reports) Record(run);
}

void PairTable::Record(const Run& run) {
    // The side keeps its zeros, and the row appears only if another run of the case succeeds.
    if (run.error_occurred) return;
    const bool isBest = run.run_type == Run::RT_Aggregate && run.aggregate_name == "min";
    // Mean, median and the other aggregates are dropped; single runs go on, since without
    // repetitions no "min" arrives.
    if (run.run_type == Run::RT_Aggregate && !isBest) return;
    const auto items = run.counters.find("items_per_iteration");
    // Only benchmarks that call ProcessCpuClock::Record have this counter, so the sim_render
    // results end here.
    if (items == run.counters.end() || items->second.value <= 0) return;

    const std::string& name = run.run_name.function_name;
    const bool isAdapter = StartsWith(name, adapterPrefix);
    if (!isAdapter && !StartsWith(name, baselinePrefix)) return;
    const std::string caseName = CaseName(name, isAdapter ? adapterPrefix : baselinePrefix);

    // Looked up before operator[] inserts the row, whose initial order of 0 would otherwise beat
    // every real index. With the adapter at family 4 and the baseline at 5, the row keeps 4.
    const bool isNew = rows.find(caseName) == rows.end();
    Row& row = rows[caseName];
    if (isNew || run.family_index < row.order) row.order = run.family_index;
    row.unit = UnitOf(caseName);
    Side& side = isAdapter ? row.adapter : row.baseline;
    // The best of the repetitions, when there is one, wins over the single runs it summarises.
    if (side.fromBest && !isBest) return;
    // The adjusted time is per iteration in the run's own unit, and the multiplier is units per
    // second. A live run of 246.24 ms with 200 frames gives 0.24624 s, then 1231.2 us per frame.
    const double secondsPerIteration =
        run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    side.usPerItem = secondsPerIteration * 1e6 / items->second.value;
    const auto cpu = run.counters.find("cpu_us_per_item");
    // In a "min" result each counter is reduced on its own, so this value may stem from another
    // repetition than the elapsed time.
    side.cpuUsPerItem = cpu == run.counters.end() ? 0 : cpu->second.value;
    side.fromBest = isBest;
}

void PairTable::Finalize() {
    ConsoleReporter::Finalize();
    PrintTable();
}

void PairTable::PrintTable() const {
    // Happens when a filter selects no paired benchmark, or when each one failed.
    if (rows.empty()) return;
    std::FILE* out = stdout;
    std::fflush(out);
    std::fprintf(out,
                 "\n| case | adapter | baseline | elapsed: ratio / added | "
                 "processor: adapter, baseline | processor: ratio / added |\n");
    std::fprintf(out, "|---|---:|---:|---:|---:|---:|\n");
    // Repetitions may run interleaved; the table keeps the order in which cases were registered.
    std::vector<std::pair<int64_t, std::string>> order;
    // The map iterates by name; sorting the pairs puts the family index first and uses the name
    // only to break ties.
    for (const auto& entry : rows) order.emplace_back(entry.second.order, entry.first);
    std::sort(order.begin(), order.end());
    for (const auto& entry : order) {
        const std::string& caseName = entry.second;
        const Row& row = rows.at(caseName);
        const Side& a = row.adapter;
        const Side& b = row.baseline;
        std::fprintf(out, "| %s | %s | %s | %s | %.2f us, %.2f us | %s |\n", caseName.c_str(),
                     RateAndTime(a.usPerItem, row.unit).c_str(),
                     RateAndTime(b.usPerItem, row.unit).c_str(),
                     Comparison(a.usPerItem, b.usPerItem).c_str(), a.cpuUsPerItem, b.cpuUsPerItem,
                     Comparison(a.cpuUsPerItem, b.cpuUsPerItem).c_str());
    }
    std::fflush(out);
}
