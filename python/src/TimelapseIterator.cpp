// A timelapse as Python iterates it.
#include "python/src/TimelapseIterator.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <utility>

#include "python/src/InterpreterLock.h"
#include "python/src/Interruptible.h"
#include "python/src/Pixels.h"

namespace brcampy {

// Hands Python one camera frame per time point of a schedule. The constructor checks the arguments
// and builds the schedule on the session's camera; Next then sleeps in slices until a point is
// due, snaps it and converts the frame. The session's lifetime lock is held for building and
// snapping but not for sleeping, so the camera can be closed between points, and the next snap
// then throws Failure.
TimelapseIterator::TimelapseIterator(Camera& camera, double intervalSeconds, std::uint64_t count,
                                     bool skipLate)
    : session(camera.Shared()) {
    // Written as !(x > 0) so that NaN is refused too; the upper bound keeps the microsecond count
    // at 1e15 or less, well within 64 bits.
    if (!(intervalSeconds > 0) || !std::isfinite(intervalSeconds) || intervalSeconds > 1e9) {
        throw py::value_error("interval must be a positive number of seconds");
    }
    if (count == 0) throw py::value_error("a timelapse needs at least one time point");
    standin::TimelapseSettings settings;
    // Rounds to whole microseconds: 0.0335 s becomes 33500.
    settings.interval =
        std::chrono::microseconds(static_cast<long long>(std::llround(intervalSeconds * 1e6)));
    settings.count = count;
    settings.late = skipLate ? standin::LatePolicy::Skip : standin::LatePolicy::Take;
    timelapse = WithoutLock([&] {
        std::shared_lock<std::shared_mutex> alive(session->lifetime);
        return std::make_shared<standin::Timelapse>(session->Camera(), settings);
    });
}

py::object TimelapseIterator::Next() {
    for (;;) {
        if (timelapse->Done()) return py::none();
        // Until the time point is due: without any lock, looking for Ctrl-C now and then.
        const auto wait =
            std::min<std::chrono::steady_clock::duration>(timelapse->UntilNext(), kSignalPoll);
        if (wait > std::chrono::steady_clock::duration::zero()) {
            WithoutLock([&] { std::this_thread::sleep_for(wait); });
            // Needs the interpreter lock, which is held again once WithoutLock returns.
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
            continue;
        }
        // Due: the snap holds the session alive, so the camera cannot be closed under it.
        std::optional<standin::Frame> frame =
            Interruptibly([session = session, timelapse = timelapse] {
                std::shared_lock<std::shared_mutex> alive(session->lifetime);
                session->Camera();  // throws Failure once the camera is closed
                try {
                    return timelapse->Next(std::chrono::milliseconds(0));
                } catch (const standin::HostError& error) {
                    Rethrow(error);
                }
            });
        if (!frame) continue;  // skipped, or not quite due yet
        // Moves the pixels out; only the frame's other fields are still good for FrameTuple.
        Pixels pixels = WithoutLock([&] {
            return ToPixels(std::move(frame->pixels), frame->width, frame->height,
                            frame->bytesPerPixel);
        });
        return FrameTuple(std::move(pixels), *frame);
    }
}

void TimelapseIterator::Stop() { timelapse->Stop(); }

py::dict TimelapseIterator::Counts() {
    const standin::TimelapseCounts counts = timelapse->Counts();
    py::dict result;
    result["points"] = counts.points;
    result["taken"] = counts.taken;
    result["late"] = counts.late;
    result["skipped"] = counts.skipped;
    result["median_error_ms"] = counts.medianErrorMs;
    result["worst_error_ms"] = counts.worstErrorMs;
    return result;
}

}  // namespace brcampy
