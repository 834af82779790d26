// A timelapse as the package's Python layer iterates it: one frame per time point, and the
// schedule's counts.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>

#include "python/src/Camera.h"
#include "python/src/Session.h"
#include "tools/standin_host/Timelapse.h"

namespace brcampy {

class TimelapseIterator {
public:
    // `skipLate`: a time point whose moment has passed is skipped instead of taken late.
    TimelapseIterator(Camera& camera, double intervalSeconds, std::uint64_t count, bool skipLate);

    // The next time point's frame as FrameTuple gives it, or None once every time point has
    // passed or after Stop. Waits without the interpreter lock and without holding the session
    // (other calls to the camera go on meanwhile); the snap runs interruptibly, so Ctrl-C
    // raises KeyboardInterrupt within kSignalPoll.
    py::object Next();
    void Stop();
    bool Done() { return timelapse->Done(); }
    // points, taken, late, skipped, median_error_ms, worst_error_ms.
    py::dict Counts();

private:
    std::shared_ptr<Session> session;
    std::shared_ptr<standin::Timelapse> timelapse;
};

}  // namespace brcampy
