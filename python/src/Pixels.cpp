// Pixel conversion for the package's arrays.
#include "python/src/Pixels.h"

#include <string>
#include <utility>

#include "python/src/Session.h"
#include "tools/imagefiles/Colour.h"

namespace brcampy {

// Moves pixels between the camera's four-byte colour layout and the one or three bytes per pixel
// that numpy sees. ToPixels checks a frame's size, converts colour inside the frame's own memory
// and passes the vector on; ToArray then gives that memory to a numpy array without copying it.
// BgraToRgb fills a separate block instead and leaves its source as it was, and RgbToBgra goes the
// other way.
Buffer BgraToRgb(const std::uint8_t* bgra, std::size_t pixelCount) {
    Buffer buffer;
    buffer.made.reset(new std::uint8_t[pixelCount * 3]);
    imagefiles::BgraToRgb(bgra, buffer.made.get(), pixelCount);
    return buffer;
}

Pixels ToPixels(Bytes&& raw, unsigned width, unsigned height, unsigned bytesPerPixel) {
    Pixels pixels;
    pixels.width = width;
    pixels.height = height;
    const std::size_t count = std::size_t{width} * height;
    // Only too few bytes are refused; a longer buffer is cut to size below. A 4 x 2 colour frame
    // needs 4 * 2 * 4 = 32 bytes, so 31 throw and 40 pass.
    if (raw.size() < count * bytesPerPixel) {
        throw Failure(Failure::Kind::Device, "the camera gave " + std::to_string(raw.size()) +
                                                 " bytes for a " + std::to_string(width) + " x " +
                                                 std::to_string(height) + " image");
    }
    if (bytesPerPixel == 1) {
        raw.resize(count);
        pixels.bytes.moved = std::move(raw);
    } else if (bytesPerPixel == 4) {
        // In place: the frame is the host's copy, and its memory is already in the cache.
        imagefiles::BgraToRgb(raw.data(), raw.data(), count);
        // The RGB bytes lie packed at the front, so only the tail goes: 8 pixels shrink from 32
        // bytes to 24, in the same block.
        raw.resize(count * 3);
        pixels.bytes.moved = std::move(raw);
        pixels.channels = 3;
    } else {
        throw Failure(Failure::Kind::Device, "the camera gave " + std::to_string(bytesPerPixel) +
                                                 " bytes per pixel; only 1 (grey) and 4 (colour) "
                                                 "are understood");
    }
    return pixels;
}

py::array ToArray(Pixels&& pixels) {
    auto* owned = new Buffer(std::move(pixels.bytes));
    // The capsule becomes the array's base and deletes the buffer with the last reference. Without
    // a base, pybind11 would copy the data.
    py::capsule owner(owned, [](void* bytes) { delete static_cast<Buffer*>(bytes); });
    const auto height = static_cast<py::ssize_t>(pixels.height);
    const auto width = static_cast<py::ssize_t>(pixels.width);
    if (pixels.channels == 1) {
        return py::array_t<std::uint8_t>({height, width}, {width, py::ssize_t{1}}, owned->Data(),
                                         owner);
    }
    const py::ssize_t channels = pixels.channels;
    return py::array_t<std::uint8_t>({height, width, channels},
                                     {width * channels, channels, py::ssize_t{1}}, owned->Data(),
                                     owner);
}

Bytes RgbToBgra(const std::uint8_t* rgb, std::size_t pixelCount) {
    Bytes bgra(pixelCount * 4, 0);
    for (std::size_t i = 0; i < pixelCount; ++i) {
        // Byte 3 keeps the zero from the vector's fill: RGB 10, 20, 30 becomes 30, 20, 10, 0.
        bgra[i * 4 + 0] = rgb[i * 3 + 2];
        bgra[i * 4 + 1] = rgb[i * 3 + 1];
        bgra[i * 4 + 2] = rgb[i * 3 + 0];
    }
    return bgra;
}

}  // namespace brcampy
