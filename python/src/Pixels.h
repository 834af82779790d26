// Pixels between the camera's layout and numpy's: grey as it is, the camera's blue, green, red,
// unused as red, green, blue.
#pragma once

#include <pybind11/numpy.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace brcampy {

namespace py = pybind11;

using Bytes = std::vector<std::uint8_t>;

// Pixel bytes for an array: a vector moved in from the host's queue (live frames, never
// copied), or a block made here and filled without being cleared first (snaps).
struct Buffer {
    Bytes moved;
    std::unique_ptr<std::uint8_t[]> made;
    std::uint8_t* Data() { return made ? made.get() : moved.data(); }
};

// Into a new block: for the module's image buffer, which stays the module's. Any thread.
Buffer BgraToRgb(const std::uint8_t* bgra, std::size_t pixelCount);

// Pixels in the layout Python sees: one byte per pixel for grey, three for colour.
struct Pixels {
    Buffer bytes;
    unsigned width = 0;
    unsigned height = 0;
    unsigned channels = 1;
};

// Runs without the interpreter lock; the pixels are moved, never copied, and colour is
// converted where it lies. Throws Failure for a size or layout it does not understand.
Pixels ToPixels(Bytes&& raw, unsigned width, unsigned height, unsigned bytesPerPixel);

// A numpy array that owns the bytes (needs the interpreter lock).
py::array ToArray(Pixels&& pixels);

// RGB back to the camera's blue, green, red, unused. Any thread.
Bytes RgbToBgra(const std::uint8_t* rgb, std::size_t pixelCount);

}  // namespace brcampy
