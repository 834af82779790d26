// brcam.save: frames from Python written to one image file by the image-file library.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

namespace brcampy {

namespace py = pybind11;

// Writes `frames`, a list of (pixels, tags or None, elapsed ms), to one file; returns the
// number of frames written.
std::uint64_t Save(const std::string& path, const py::list& frames, const py::object& properties,
                   bool stack);

}  // namespace brcampy
