// The checks of live runs: the frame interval against "FPS" and the exposure, a counted run at
// each binning, stops and restarts, and a stop right as a run starts.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <thread>

#include "tools/conformance/CameraFacts.h"
#include "tools/conformance/Checks.h"
#include "tools/standin_host/Acquisition.h"
#include "tools/standin_host/Region.h"
#include "tools/standin_host/Wording.h"

namespace conformance {

namespace {

using standin::Acquisition;
using standin::EndReason;

// How long a run may go without a frame before the check calls it stalled.
constexpr milliseconds kStallTimeout{5000};
// How long Next waits at a time, so that an interruption is seen within it.
constexpr milliseconds kPollInterval{100};
// Room for a check of live runs beyond the frames it waits for.
constexpr milliseconds kLiveRoom{10000};
// A stop ends the run within this long and two frame periods: the frame being read out, and
// the driver's stop.
constexpr double kStopRoomMs = 2000;
// The frame interval a camera may show against the one it promises: never much faster (it
// would not be exposing as long as it says), and at most half as long again; beyond a quarter
// slower the check says so without failing.
constexpr double kFastestIntervalShare = 0.8;
constexpr double kSlowIntervalShare = 1.25;
constexpr double kSlowestIntervalShare = 1.5;

double MsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string Ms(double ms) { return standin::Fixed(ms, 1) + " ms"; }

// A thread joined when it goes out of scope.
class Joined : public std::thread {
public:
    Joined() = default;
    Joined& operator=(std::thread&& started) {
        std::thread::operator=(std::move(started));
        return *this;
    }
    ~Joined() {
        if (joinable()) join();
    }
};

// What one run showed.
struct RunSeen {
    std::vector<double> elapsedMs;  // of each frame, as the camera tagged it
    double firstFrameMs = -1.0;     // from the start to the first frame
    standin::AcquisitionCounts counts;
    standin::RunEnd end;
};

// The camera's failure to end a run as asked, with its text and code.
// A run the camera ended by itself without its reason (the host interface carries none): one
// snap right after asks the camera, which names the fault that also ends the snap.
[[noreturn]] void FailRun(CheckContext& check, const standin::RunEnd& end) {
    std::string message = end.message.empty() ? "the run ended early" : end.message;
    if (end.reason == EndReason::CameraFailed && end.code == 0) {
        try {
            check.Camera().Snap();
        } catch (const standin::HostError& e) {
            if (e.Code() != 0) {
                throw CheckFailed(message + "; a snap right after: " + e.DeviceText() + " (code " +
                                      std::to_string(e.Code()) + ")",
                                  e.Code(), e.DeviceText());
            }
        }
    }
    throw CheckFailed(message, end.code, end.deviceText);
}

// Runs `count` frames (0: until stopped by `stopAfterFirst`), checking each as it comes: image
// numbers one after another, elapsed times rising, the promised size.
RunSeen RunFrames(CheckContext& check, int count, std::optional<FrameSize> promised,
                  bool stopAfterFirst = false, double* stopMs = nullptr) {
    standin::HostedCamera& camera = check.Camera();
    Acquisition run(camera, check.Host());
    standin::AcquisitionSettings settings;
    settings.count = count;
    settings.stallTimeout = kStallTimeout;
    RunSeen seen;
    const Clock::time_point start = Clock::now();
    Clock::time_point stopped{};
    // Declared after the run, so that a check ended early waits for the stop before the run
    // is closed.
    Joined stopper;
    run.Start(settings);
    long lastNumber = -1;
    while (!run.Ended()) {
        check.Step();
        std::optional<standin::Frame> frame = run.Next(kPollInterval);
        if (!frame) continue;
        if (seen.firstFrameMs < 0) seen.firstFrameMs = MsBetween(start, Clock::now());
        if (lastNumber >= 0 && frame->number != lastNumber + 1) {
            throw CheckFailed("image number " + std::to_string(frame->number) + " came after " +
                              std::to_string(lastNumber));
        }
        if (!seen.elapsedMs.empty() && frame->elapsedMs <= seen.elapsedMs.back()) {
            throw CheckFailed("the elapsed time of image " + std::to_string(frame->number) +
                              " is " + Ms(frame->elapsedMs) + ", of the one before " +
                              Ms(seen.elapsedMs.back()));
        }
        if (promised && !(FrameSize{frame->width, frame->height} == *promised)) {
            throw CheckFailed("image " + std::to_string(frame->number) + " is " +
                              SizeText({frame->width, frame->height}) + ", the camera promised " +
                              SizeText(*promised));
        }
        lastNumber = frame->number;
        seen.elapsedMs.push_back(frame->elapsedMs);
        run.Recycle(std::move(*frame));
        if (stopAfterFirst && !stopper.joinable()) {
            // As a host's other thread stops a run: frames keep being taken off the queue
            // while the camera stops.
            stopped = Clock::now();
            stopper = std::thread([&run] { run.Stop(); });
        }
    }
    if (stopMs) *stopMs = MsBetween(stopped, Clock::now());
    seen.counts = run.Counts();
    seen.end = run.End();
    return seen;
}

std::vector<double> Intervals(const std::vector<double>& elapsedMs) {
    std::vector<double> intervals;
    for (std::size_t i = 1; i < elapsedMs.size(); ++i) {
        intervals.push_back(elapsedMs[i] - elapsedMs[i - 1]);
    }
    return intervals;
}

// A counted run at the settings in force; returns its median frame interval.
double IntervalOfRun(CheckContext& check, int frames) {
    const RunSeen seen = RunFrames(check, frames, std::nullopt);
    if (seen.end.reason != EndReason::Completed) FailRun(check, seen.end);
    return Median(Intervals(seen.elapsedMs));
}

// Fails when the measured interval is far from the one the camera promises; words one that is
// somewhat slower (for Say).
std::string JudgeInterval(double measuredMs, double expectedMs, const std::string& promise) {
    const std::string seen = "every " + Ms(measuredMs) + " (" + promise + ")";
    if (measuredMs < kFastestIntervalShare * expectedMs ||
        measuredMs > kSlowestIntervalShare * expectedMs) {
        throw TimingFailed("frames came " + seen + ", the camera promises " + Ms(expectedMs));
    }
    if (measuredMs > kSlowIntervalShare * expectedMs) {
        return seen + ", slower than the " + Ms(expectedMs) + " promised";
    }
    return seen;
}

// A property's number; nothing when the camera has no such property. Throws HostError when the
// camera cannot read it, CheckFailed when its text is no number.
std::optional<double> RequireNumber(standin::HostedCamera& camera, const char* name) {
    const std::vector<std::string> names = camera.PropertyNames();
    if (std::find(names.begin(), names.end(), name) == names.end()) return std::nullopt;
    const std::string text = camera.Read(name);
    const std::optional<double> number = NumberOf(text);
    if (!number) {
        throw CheckFailed(std::string("\"") + name + "\" reads \"" + text + "\", no number");
    }
    return number;
}

double LongestStopMs(double periodMs) { return kStopRoomMs + 2 * periodMs; }

int Frames(bool quick, int few, int many) { return quick ? few : many; }

milliseconds LiveBound(double frames, double periodMs) {
    return kLiveRoom + milliseconds(static_cast<long long>(2 * frames * periodMs));
}

// Takes a run's frames until it ended; returns how long it took from `start`. Fails past the
// longest stop, and at the first frame when `noFrame` (the run was stopped before it began).
double EndOf(CheckContext& check, Acquisition& run, Clock::time_point start, int cycle,
             double longestStopMs, bool noFrame) {
    while (!run.Ended()) {
        check.Step();
        if (std::optional<standin::Frame> frame = run.Next(kPollInterval)) {
            if (noFrame) {
                throw CheckFailed("run " + std::to_string(cycle) + ", stopped during its start, " +
                                  "gave image " + std::to_string(frame->number));
            }
            run.Recycle(std::move(*frame));
        }
    }
    const double ms = MsBetween(start, Clock::now());
    if (ms > longestStopMs) {
        throw TimingFailed("run " + std::to_string(cycle) + " took " + Ms(ms) +
                           " from its start to its end, more than " + Ms(longestStopMs));
    }
    return ms;
}

// A stop while the camera starts the run: the host stops it from its preparation for the run,
// on the starting thread. The camera must launch the run stopped: it ends, and takes no frame.
double StopDuringStart(CheckContext& check, int cycle, double longestStopMs) {
    check.Step();
    standin::HostedCamera& camera = check.Camera();
    Acquisition run(camera, check.Host());
    standin::AcquisitionSettings settings;
    settings.stallTimeout = kStallTimeout;
    std::string refused;
    check.Host().OnNextPrepare([&camera, &refused] {
        try {
            camera.StopSequence();
        } catch (const standin::HostError& e) {
            refused = e.what();
        }
    });
    const Clock::time_point start = Clock::now();
    try {
        run.Start(settings);
    } catch (...) {
        check.Host().OnNextPrepare(nullptr);
        throw;
    }
    const double ms = EndOf(check, run, start, cycle, longestStopMs, refused.empty());
    if (!refused.empty()) {
        throw CheckFailed("run " + std::to_string(cycle) + ": a stop during its start: " + refused);
    }
    return ms;
}

// A stop the moment the start returns, from another thread, before the first frame.
double StopAsStartReturns(CheckContext& check, int cycle, double longestStopMs) {
    check.Step();
    Acquisition run(check.Camera(), check.Host());
    standin::AcquisitionSettings settings;
    settings.stallTimeout = kStallTimeout;
    // A stop before the run is under way does nothing, so the thread asks until it is.
    std::atomic<bool> started{false};
    Joined stopper;
    stopper = std::thread([&run, &started] {
        while (!started.load()) {
            run.Stop();
            std::this_thread::yield();
        }
        run.Stop();
    });
    const Clock::time_point start = Clock::now();
    try {
        run.Start(settings);
    } catch (...) {
        started = true;
        throw;
    }
    started = true;
    stopper.join();
    const double ms = EndOf(check, run, start, cycle, longestStopMs, false);
    if (run.End().reason != EndReason::Stopped) FailRun(check, run.End());
    return ms;
}

}  // namespace

void CheckExposure(CheckSequence& sequence) {
    standin::HostedCamera* camera = sequence.Camera();
    const bool quick = sequence.Quick();
    const int frames = Frames(quick, 12, 40);
    const int longFrames = Frames(quick, 6, 12);
    const double periodMs = camera ? FramePeriodMs(*camera).value_or(100.0) : 100.0;
    sequence.Run(
        "exposure", "a live run's frame interval against \"FPS\" and the exposure",
        LiveBound(frames + 2.5 * longFrames, periodMs), [=](CheckContext& check) {
            standin::HostedCamera& camera = check.Camera();
            const std::optional<double> fps = RequireNumber(camera, kFpsProperty);
            const std::optional<double> exposureMs =
                RequireNumber(camera, standin::kExposureProperty);
            if (!fps || *fps <= 0 || !exposureMs) {
                throw CheckSkipped(std::string("the camera publishes no \"") + kFpsProperty +
                                   "\" or no exposure");
            }
            const double frameMs = 1000.0 / *fps;
            const std::string promise =
                "\"FPS\" " + standin::Fixed(*fps, 2) + ", exposure " + Ms(*exposureMs);
            const double expected = std::max(frameMs, *exposureMs);
            const double measured = IntervalOfRun(check, frames);
            check.Figure("intervalMs", measured);
            check.Figure("expectedIntervalMs", expected);
            check.Say(JudgeInterval(measured, expected, promise));

            // An exposure longer than a frame sets the pace, where the camera allows one.
            const standin::PropertyInfo rules = camera.Describe(standin::kExposureProperty);
            const double longMs = std::round(2.5 * frameMs * 10) / 10;
            if (rules.readOnly ||
                (rules.hasLimits && (longMs < rules.low || longMs > rules.high))) {
                check.Say("no exposure longer than a frame to try");
                return;
            }
            camera.Write(standin::kExposureProperty, standin::Number(longMs));
            const double longExposure =
                ReadNumber(camera, standin::kExposureProperty).value_or(longMs);
            const double longExpected = std::max(frameMs, longExposure);
            const double longMeasured = IntervalOfRun(check, longFrames);
            check.Figure("longExposureMs", longExposure);
            check.Figure("longIntervalMs", longMeasured);
            check.Say(JudgeInterval(longMeasured, longExpected,
                                    "exposure " + Ms(longExposure) + ", longer than a frame"));
        });
}

void CheckLiveRuns(CheckSequence& sequence) {
    standin::HostedCamera* camera = sequence.Camera();
    if (!camera) {
        sequence.Skip("live", "a live run at each binning", "the camera is not open");
        return;
    }
    const int frames = Frames(sequence.Quick(), 20, 100);
    const double periodMs = FramePeriodMs(*camera).value_or(100.0);
    for (const std::string& binning : BinningsToCheck(*camera, sequence.Quick())) {
        const std::string at = BinningName(binning);
        sequence.Run(
            "live" + at,
            "a live run of " + std::to_string(frames) + " frames" + at +
                ": image numbers one after another, elapsed times rising, no frame lost",
            LiveBound(frames, periodMs), [binning, frames](CheckContext& check) {
                standin::HostedCamera& camera = check.Camera();
                SelectWholeFrame(camera, binning);
                const FrameSize promised = [&camera] {
                    const standin::Region region = camera.ReadRegion();
                    return FrameSize{region.width, region.height};
                }();
                const RunSeen seen = RunFrames(check, frames, promised);
                const standin::AcquisitionCounts& counts = seen.counts;
                check.Figure("frames", static_cast<double>(counts.taken));
                check.Figure("framesPerSecond", counts.FramesPerSecond());
                check.Figure("firstFrameMs", seen.firstFrameMs);
                check.Figure("lost", static_cast<double>(counts.lost));
                check.Figure("queueFullEvents", static_cast<double>(counts.queueFullEvents));
                if (counts.lost > 0) {
                    throw CheckFailed(std::to_string(counts.lost) +
                                      " frames lost: the host's image queue was full " +
                                      std::to_string(counts.queueFullEvents) + " times");
                }
                if (seen.end.reason != EndReason::Completed) FailRun(check, seen.end);
                if (counts.received != static_cast<std::uint64_t>(frames)) {
                    throw CheckFailed(std::to_string(counts.received) + " of " +
                                      std::to_string(frames) + " frames arrived");
                }
                check.Say(std::to_string(frames) + " frames " + SizeText(promised) + " at " +
                          standin::Fixed(counts.FramesPerSecond(), 1) +
                          " frames/s, the first after " + Ms(seen.firstFrameMs) + ", none lost");
            });
    }
    if (sequence.Quick()) {
        sequence.Skip("live other binnings", "a live run at every other binning",
                      "not run with --quick");
    }
}

void CheckStopAndRestart(CheckSequence& sequence) {
    standin::HostedCamera* camera = sequence.Camera();
    const int cycles = Frames(sequence.Quick(), 5, 20);
    const int quickStops = Frames(sequence.Quick(), 3, 10);
    const double periodMs = camera ? FramePeriodMs(*camera).value_or(100.0) : 100.0;
    sequence.Run(
        "stop and restart",
        "a run stopped after its first frame and started again, " + std::to_string(cycles) +
            " times",
        LiveBound(4.0 * cycles, periodMs) + milliseconds(cycles * 500),
        [cycles, longestStopMs = LongestStopMs(periodMs)](CheckContext& check) {
            std::vector<double> firstFrames;
            std::vector<double> stops;
            for (int cycle = 0; cycle < cycles; ++cycle) {
                double stopMs = 0.0;
                const RunSeen seen = RunFrames(check, 0, std::nullopt, true, &stopMs);
                if (seen.end.reason != EndReason::Stopped) FailRun(check, seen.end);
                if (seen.firstFrameMs < 0) {
                    throw CheckFailed("run " + std::to_string(cycle + 1) + " gave no frame");
                }
                firstFrames.push_back(seen.firstFrameMs);
                stops.push_back(stopMs);
                if (stopMs > longestStopMs) {
                    throw TimingFailed("run " + std::to_string(cycle + 1) + " took " + Ms(stopMs) +
                                       " to stop, more than " + Ms(longestStopMs));
                }
            }
            check.Figure("cycles", cycles);
            check.Figure("firstFrameMs", Median(firstFrames));
            check.Figure("firstFrameMaxMs",
                         *std::max_element(firstFrames.begin(), firstFrames.end()));
            check.Figure("stopMs", Median(stops));
            check.Figure("stopMaxMs", *std::max_element(stops.begin(), stops.end()));
            check.Say(std::to_string(cycles) + " runs: first frame after " +
                      Ms(Median(firstFrames)) + ", stopped in " + Ms(Median(stops)) +
                      " (median; longest " + Ms(check.FigureValue("stopMaxMs")) + ")");
        });
    sequence.Run(
        "stop during start",
        "a stop while the camera starts a run (as the host prepares for it), and one the moment "
        "a start returns, " +
            std::to_string(quickStops) + " times each; a counted run works after",
        LiveBound(2 * quickStops + 3.0, periodMs) + milliseconds(2 * quickStops * 500),
        [quickStops, longestStopMs = LongestStopMs(periodMs)](CheckContext& check) {
            std::vector<double> stops;
            for (int cycle = 0; cycle < quickStops; ++cycle) {
                stops.push_back(StopDuringStart(check, cycle + 1, longestStopMs));
            }
            for (int cycle = 0; cycle < quickStops; ++cycle) {
                stops.push_back(StopAsStartReturns(check, cycle + 1, longestStopMs));
            }
            const RunSeen after = RunFrames(check, 3, std::nullopt);
            if (after.end.reason != EndReason::Completed) FailRun(check, after.end);
            check.Figure("cycles", 2 * quickStops);
            check.Figure("stopMaxMs", *std::max_element(stops.begin(), stops.end()));
            check.Say(std::to_string(quickStops) +
                      " runs stopped while they started took no "
                      "frame, " +
                      std::to_string(quickStops) +
                      " stopped as their start returned; each ended within " +
                      Ms(check.FigureValue("stopMaxMs")) + "; 3 frames after");
        });
}

}  // namespace conformance
