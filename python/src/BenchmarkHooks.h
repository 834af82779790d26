// The C++ host's own snap and live run, timed on a package camera, so that the package's
// benchmarks can compare Python against the host it wraps. Called as Camera._host_snap_seconds
// and Camera._host_live.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>

#include "python/src/Camera.h"

namespace brcampy {

// The C++ host's own snap (HostedCamera::Snap), timed over `count` snaps: seconds in all.
// Releases the interpreter lock, then holds the session's mutex.
double HostSnapSeconds(Camera& camera, int count);

// The C++ host's own live run (the Acquisition, each frame taken and let go):
// (frames per second, frames consumed, frames lost). Releases the interpreter lock, then holds
// the session's mutex.
py::tuple HostLive(Camera& camera, int count, std::size_t queueFrames, std::size_t queueBytes);

}  // namespace brcampy
