// A live run as the package's Python layer iterates it: each frame as a numpy array with its
// number, tags and elapsed time, then the run's counts and the camera's log at its end.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "python/src/Camera.h"
#include "python/src/Session.h"

namespace brcampy {

class LiveIterator {
public:
    // Starts the run on `camera`'s session; the run holds the session, not the camera.
    LiveIterator(Camera& camera, int count, double seconds, bool endOnOverflow,
                 std::size_t queueFrames, std::size_t queueBytes, double stallSeconds);

    // The next frame as (pixels, number, tags, elapsed ms, exposure ms or None), or None at the
    // end of the run.
    // Waits without the interpreter lock; Ctrl-C raises KeyboardInterrupt within kSignalPoll.
    py::object Next();

    void Stop();

    bool Done() { return run->Done(); }
    py::dict Counts();
    // How the run ended: failed (a stall, an overflow, the camera), the message for a person,
    // the camera's code and text (None when it gave none).
    py::dict End();

    std::vector<std::string> EndLog() { return run->EndLog(); }

private:
    std::unique_ptr<LiveRun> run;
    int count = 0;  // frames asked for; 0 for as many as come
};

}  // namespace brcampy
