// The timelapse schedule and its time points.
#include "tools/standin_host/Timelapse.h"

#include <algorithm>
#include <string>

#include "tools/standin_host/HostError.h"
#include "tools/standin_host/Wording.h"

namespace standin {

namespace {

constexpr std::chrono::microseconds kMostLateTolerance{50000};

double Milliseconds(std::chrono::steady_clock::duration span) {
    return std::chrono::duration<double, std::milli>(span).count();
}

}  // namespace

std::uint64_t TimePointsIn(std::chrono::microseconds duration, std::chrono::microseconds interval) {
    // Point k falls at k x interval, so the count is the quotient rounded up: 10 s at 3 s holds 4
    // points (0, 3, 6, 9), while 9 s holds 3, because a point at 9 s would fall on the end itself.
    if (interval.count() <= 0 || duration.count() <= 0) return 0;
    const auto whole = static_cast<std::uint64_t>(duration.count() / interval.count());
    return duration.count() % interval.count() == 0 ? whole : whole + 1;
}

std::chrono::microseconds LateTolerance(std::chrono::microseconds interval) {
    // The cap takes over above an interval of 500 ms: 300 ms gives 30 ms, 2 s gives 50 ms rather
    // than 200.
    return std::min(interval / 10, kMostLateTolerance);
}

Timelapse::Timelapse(HostedCamera& camera, const TimelapseSettings& settings)
    : camera(camera), settings(settings), tolerance(LateTolerance(settings.interval)) {
    if (settings.interval.count() <= 0) throw HostError("a timelapse needs an interval above 0");
    if (settings.count == 0) throw HostError("a timelapse needs at least one time point");
}

Timelapse::Clock::time_point Timelapse::Due(std::uint64_t point) const {
    // From the start each time, so that no error adds up however long the run.
    return start + settings.interval * point;
}

std::optional<Frame> Timelapse::Next(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    // The start is fixed by the first call, not the constructor, so time spent between the two
    // makes no point late.
    if (!started) {
        started = true;
        start = Clock::now();
    }
    // One deadline for the whole call, so skipped points and early wake-ups do not lengthen the
    // wait.
    const Clock::time_point waitEnd = Clock::now() + timeout;
    std::uint64_t point = 0;
    for (;;) {
        if (stopped || next >= settings.count) return std::nullopt;
        point = next;
        const Clock::time_point due = Due(point);
        const Clock::time_point now = Clock::now();
        // With a 100 ms interval (tolerance 10 ms) and 250 ms gone, points 1 and 2 are skipped
        // here and point 3, due at 300, is waited for.
        if (settings.late == LatePolicy::Skip && now > due + tolerance) {
            ++skipped;
            ++next;
            continue;
        }
        // Tested before the timeout, so a zero timeout still takes a point that is already due.
        if (now >= due) break;
        if (now >= waitEnd) return std::nullopt;
        stopSignal.wait_until(lock, std::min(due, waitEnd));
    }
    // The time point is this call's from here: Stop no longer withdraws it.
    ++next;
    // The snap runs unlocked, so Stop and the counters never wait for the camera.
    lock.unlock();

    // Due reads start without the lock here; only the first Next writes it, and Next runs on one
    // thread at a time.
    const Clock::time_point due = Due(point);
    const Clock::time_point asked = Clock::now();
    // Stamped with the values in force and tagged by the camera; throws HostError, and the
    // point has then passed untaken.
    Frame frame = camera.Snap();
    const Clock::time_point handedOver = frame.Dated() ? frame.takenAt : Clock::now();
    const double exposureMs = std::max(0.0, frame.ExposureMs());
    // Asked at 1000 ms and handed over at 1030, a 20 ms exposure began at 1010; a 50 ms one would
    // give 980 and is raised to 1000.
    const Clock::time_point exposed =
        std::max(asked, handedOver - std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double, std::milli>(exposureMs)));
    const double errorMs = Milliseconds(exposed - due);
    const bool wasLate = exposed > due + tolerance;
    frame.number = static_cast<long>(point);
    frame.elapsedMs = Milliseconds(exposed - start);
    frame.tags.emplace_back(kTimePointTag, std::to_string(point));
    frame.tags.emplace_back(kScheduledTimeTag, Fixed(Milliseconds(due - start), 3));
    frame.tags.emplace_back(kElapsedTimeTag, Fixed(frame.elapsedMs, 3));
    frame.tags.emplace_back(kLateTag, wasLate ? "1" : "0");

    // Not reached when Snap throws: that point stays passed in next but enters neither taken nor
    // the errors.
    lock.lock();
    ++taken;
    if (wasLate) ++late;
    errorsMs.push_back(errorMs);
    return frame;
}

void Timelapse::Stop() {
    {
        // Setting the flag under the mutex keeps Next from missing the signal between its check
        // and its wait.
        std::lock_guard<std::mutex> lock(mutex);
        stopped = true;
    }
    stopSignal.notify_all();
}

bool Timelapse::Done() const {
    std::lock_guard<std::mutex> lock(mutex);
    return stopped || next >= settings.count;
}

std::chrono::steady_clock::duration Timelapse::UntilNext() const {
    std::lock_guard<std::mutex> lock(mutex);
    // Before the first Next there is no start to count from, and point 0 is due at once.
    if (!started || stopped || next >= settings.count) return Clock::duration::zero();
    return std::max(Clock::duration::zero(), Due(next) - Clock::now());
}

TimelapseCounts Timelapse::Counts() const {
    std::lock_guard<std::mutex> lock(mutex);
    TimelapseCounts counts;
    counts.points = next;
    counts.taken = taken;
    counts.late = late;
    counts.skipped = skipped;
    if (!errorsMs.empty()) {
        // Sorts a copy, because this method is const; errors of 1, 2, 4 and 9 ms give a median of
        // 3.
        std::vector<double> sorted = errorsMs;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t middle = sorted.size() / 2;
        counts.medianErrorMs =
            sorted.size() % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2.0;
        counts.worstErrorMs = sorted.back();
    }
    return counts;
}

}  // namespace standin
