// The live run's queue size and the early pace check.
#include "tools/brcam/QueuePlan.h"

#include <algorithm>
#include <cmath>

#include "tools/brcam/Text.h"

#ifndef _WIN32
#include <unistd.h>
#else
// mingw-w64's C++ library defines NOMINMAX itself.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace brcam {

namespace {

// Sizes the image queue of a live run and warns early when the file is written more slowly than
// the camera delivers. PlanQueue settles rate, capacity and memory cap in a QueuePlan, which can
// then describe itself for the summary. PaceCheck measures the first writes against that same
// plan, so its forecast rests on the queue the run really has.
constexpr double kMib = 1024.0 * 1024.0;
constexpr double kGib = kMib * 1024.0;

}  // namespace

double QueuePlan::Seconds() const {
    return framesPerSecond > 0 ? static_cast<double>(capacity.frames) / framesPerSecond : 0.0;
}

std::string QueuePlan::Describe() const {
    std::string text;
    if (framesPerSecond > 0) {
        text = Fixed(Seconds(), 1) + " s at " + Fixed(framesPerSecond, 1) + " frames per second";
    }
    const std::string how = asked ? "as asked"
                            : cappedByMemory
                                ? "default, cut to a quarter of the memory (" +
                                      Fixed(static_cast<double>(memoryCap) * 4 / kGib, 1) + " GiB)"
                                : "default";
    return text.empty() ? how : text + ", " + how;
}

QueuePlan PlanQueue(double framesPerSecond, std::size_t frameBytes,
                    std::optional<std::size_t> frames, std::optional<std::size_t> bytes,
                    std::uint64_t count, std::uint64_t memoryBytes) {
    QueuePlan plan;
    // A rate that is NaN, infinite or negative becomes 0, which the other methods here take as
    // unknown.
    plan.framesPerSecond =
        std::isfinite(framesPerSecond) && framesPerSecond > 0 ? framesPerSecond : 0;
    plan.asked = frames || bytes;
    // At least 1, because the memory cap is divided by it.
    const std::size_t perFrame = std::max<std::size_t>(frameBytes, 1);
    plan.memoryCap = memoryBytes ? static_cast<std::uint64_t>(memoryBytes * kQueueMemoryShare)
                                 : std::uint64_t{2} << 30;
    if (plan.asked) {
        // What was asked for; the other figure keeps the host's usual value.
        const standin::QueueCapacity usual;
        // A queue that was asked for is neither cut to the memory cap nor shortened to the run's
        // frame count.
        plan.capacity = {frames.value_or(usual.frames), bytes.value_or(usual.bytes)};
        return plan;
    }
    auto wanted = static_cast<std::size_t>(std::ceil(kQueueSeconds * plan.framesPerSecond));
    wanted = std::max(wanted, kSmallestDefaultQueue);
    // Applied after the minimum, so a short run gets no more places than it has frames.
    if (count > 0) wanted = std::min<std::size_t>(wanted, count);
    // With a cap of 2 GiB, frames of 8 MiB fit 256 times; a frame larger than the cap still gets
    // one place.
    const std::size_t fits = std::max<std::size_t>(1, plan.memoryCap / perFrame);
    if (wanted > fits) {
        wanted = fits;
        plan.cappedByMemory = true;
    }
    plan.capacity = {wanted, wanted * perFrame};
    return plan;
}

std::uint64_t PhysicalMemory() {
#ifndef _WIN32
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // sysconf gives -1 on failure; 0 tells PlanQueue to use its fixed cap.
    return pages > 0 && pageSize > 0
               ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize)
               : 0;
#else
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
#endif
}

// Returns the warning at most once per run, and an empty string on every other call.
std::string PaceCheck::Written(std::chrono::steady_clock::duration took, const std::string& file) {
    if (judged || plan.framesPerSecond <= 0) return "";
    if (seen++ == 0) return "";  // the first write opens the file's parts
    total += took;
    if (seen <= kFramesJudged) return "";
    judged = true;
    // The first write was counted but not timed, hence one less.
    const double writeMs = std::chrono::duration<double, std::milli>(total).count() / (seen - 1);
    const double intervalMs = 1000.0 / plan.framesPerSecond;
    if (writeMs <= intervalMs) return "";
    const double writesPerSecond = 1000.0 / writeMs;
    // The slower write rate was established above, so the divisor is positive: at 100 frames per
    // second and 20 ms per write, 500 places fill in 500 / (100 - 50) = 10 s.
    const double fillSeconds =
        static_cast<double>(plan.capacity.frames) / (plan.framesPerSecond - writesPerSecond);
    return "writing " + file + " takes " + Fixed(writeMs, 1) +
           " ms per frame on this machine, and the camera delivers one every " +
           Fixed(intervalMs, 1) + " ms: the file cannot keep pace, and the queue of " +
           std::to_string(plan.capacity.frames) + " frames will be full after about " +
           Fixed(fillSeconds, 1) +
           " s (frames are then lost). A faster format (--compression none, .ome.tif), a faster "
           "disk or a larger queue (--queue-mib) keeps the run whole.";
}

}  // namespace brcam
