// A timelapse: one snap per time point, at start + k x interval on the steady clock, the camera
// idle between. A time point that cannot be taken on time is taken late (and counted so), or
// skipped when asked. Every frame is dated by when it was taken and carries its exposure.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "tools/standin_host/Frame.h"
#include "tools/standin_host/HostedCamera.h"

namespace standin {

// The tags each timelapse frame carries besides a snap's own and "ElapsedTime-ms".
constexpr const char* kTimePointTag = "TimePoint";
constexpr const char* kScheduledTimeTag = "ScheduledTime-ms";
constexpr const char* kLateTag = "Late";

enum class LatePolicy {
    Take,  // a late time point is taken as soon as it can be, and counted late
    Skip,  // a time point whose moment has passed is skipped; the next one is waited for
};

struct TimelapseSettings {
    std::chrono::microseconds interval{1000000};  // > 0
    std::uint64_t count = 1;                      // time points, >= 1
    LatePolicy late = LatePolicy::Take;
};

// The time points that a run of `duration` holds: those that fall before its end.
std::uint64_t TimePointsIn(std::chrono::microseconds duration, std::chrono::microseconds interval);

// How far after its time a frame may be taken and still count as on time: a tenth of the
// interval, at most 50 ms.
std::chrono::microseconds LateTolerance(std::chrono::microseconds interval);

struct TimelapseCounts {
    std::uint64_t points = 0;   // time points passed: taken or skipped
    std::uint64_t taken = 0;    // frames taken
    std::uint64_t late = 0;     // of them, taken later than the tolerance
    std::uint64_t skipped = 0;  // time points not taken (LatePolicy::Skip)
    // How long after its time each frame was taken, in milliseconds: median and worst.
    double medianErrorMs = 0.0;
    double worstErrorMs = 0.0;
};

// The thread rule: Next runs on one thread at a time (it calls the camera); Stop, Counts, Done
// and UntilNext may be called from any thread, also while Next waits. A frame's time is when
// its exposure began as far as the host can tell: when the camera handed it over less its
// exposure, and never before the host asked for it.
class Timelapse {
public:
    Timelapse(HostedCamera& camera, const TimelapseSettings& settings);
    Timelapse(const Timelapse&) = delete;
    Timelapse& operator=(const Timelapse&) = delete;

    // Waits at most `timeout` for the next time point (the first is at once, and fixes the
    // start) and takes its frame: a snap (stamped with the values in force and tagged as
    // snaps are), tagged besides with its time point, its scheduled and its own time, and
    // dated from the start. Nothing when the wait timed
    // out, when every time point has passed, or after Stop. Throws HostError when the camera
    // fails the snap; the time point then counts as passed, and Next may be called again.
    std::optional<Frame> Next(std::chrono::milliseconds timeout);
    // Ends the run: a waiting Next returns at once, a snap going on completes. Any thread.
    void Stop();
    // Every time point has passed, or Stop was called.
    bool Done() const;
    // The time left until the next time point is due; zero when it is due or none is left.
    std::chrono::steady_clock::duration UntilNext() const;
    TimelapseCounts Counts() const;
    const TimelapseSettings& Settings() const { return settings; }

private:
    using Clock = std::chrono::steady_clock;

    Clock::time_point Due(std::uint64_t point) const;

    HostedCamera& camera;
    const TimelapseSettings settings;
    const std::chrono::microseconds tolerance;

    mutable std::mutex mutex;  // guards everything below
    std::condition_variable stopSignal;
    bool started = false;
    bool stopped = false;
    Clock::time_point start;
    std::uint64_t next = 0;  // the next time point
    std::uint64_t taken = 0;
    std::uint64_t late = 0;
    std::uint64_t skipped = 0;
    std::vector<double> errorsMs;
};

}  // namespace standin
