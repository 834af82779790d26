// Pixel conversion for the package's arrays.
#include "python/src/Pixels.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif
#include <string>
#include <utility>

#include "python/src/Session.h"

namespace brcampy {
namespace {

void BgraToRgbBytewise(const std::uint8_t* bgra, std::uint8_t* rgb, std::size_t pixelCount) {
    for (std::size_t i = 0; i < pixelCount; ++i, bgra += 4, rgb += 3) {
        const std::uint8_t blue = bgra[0], green = bgra[1], red = bgra[2];
        rgb[0] = red;
        rgb[1] = green;
        rgb[2] = blue;
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
// Four pixels per byte shuffle. Each store writes 16 bytes of which the first 12 are wanted;
// the loop stops early enough that the extra 4 land inside the output.
__attribute__((target("ssse3"))) void BgraToRgbShuffled(const std::uint8_t* bgra, std::uint8_t* rgb,
                                                        std::size_t pixelCount) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    std::size_t i = 0;
    for (; i + 6 <= pixelCount; i += 4, bgra += 16, rgb += 12) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgra));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rgb), _mm_shuffle_epi8(pixels, order));
    }
    BgraToRgbBytewise(bgra, rgb, pixelCount - i);
}
#endif

// Both converters may run in place (rgb == bgra): pixel k is read from byte 4k before anything
// is written at or beyond it, since every write of pixel k lands below 4k + 16, where the
// next, not yet read, pixels start.

// Colour pixels arrive as blue, green, red, unused; Python gets red, green, blue. This runs
// on every live colour frame, so it uses the processor's byte shuffle where there is one.
void ConvertBgraToRgb(const std::uint8_t* bgra, std::uint8_t* rgb, std::size_t pixelCount) {
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool shuffle = __builtin_cpu_supports("ssse3");
    if (shuffle) {
        BgraToRgbShuffled(bgra, rgb, pixelCount);
        return;
    }
#endif
    BgraToRgbBytewise(bgra, rgb, pixelCount);
}

}  // namespace

Buffer BgraToRgb(const std::uint8_t* bgra, std::size_t pixelCount) {
    Buffer buffer;
    buffer.made.reset(new std::uint8_t[pixelCount * 3]);
    ConvertBgraToRgb(bgra, buffer.made.get(), pixelCount);
    return buffer;
}

Pixels ToPixels(Bytes&& raw, unsigned width, unsigned height, unsigned bytesPerPixel) {
    Pixels pixels;
    pixels.width = width;
    pixels.height = height;
    const std::size_t count = std::size_t{width} * height;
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
        ConvertBgraToRgb(raw.data(), raw.data(), count);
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

Bytes ToCameraLayout(const py::array_t<std::uint8_t, py::array::c_style>& array, unsigned& width,
                     unsigned& height, unsigned& bytesPerPixel) {
    if (array.ndim() == 2) {
        height = static_cast<unsigned>(array.shape(0));
        width = static_cast<unsigned>(array.shape(1));
        bytesPerPixel = 1;
        return Bytes(array.data(), array.data() + array.size());
    }
    if (array.ndim() == 3 && array.shape(2) == 3) {
        height = static_cast<unsigned>(array.shape(0));
        width = static_cast<unsigned>(array.shape(1));
        bytesPerPixel = 4;
        const std::size_t count = std::size_t{width} * height;
        Bytes bgra(count * 4, 0);
        const std::uint8_t* rgb = array.data();
        for (std::size_t i = 0; i < count; ++i) {
            bgra[i * 4 + 0] = rgb[i * 3 + 2];
            bgra[i * 4 + 1] = rgb[i * 3 + 1];
            bgra[i * 4 + 2] = rgb[i * 3 + 0];
        }
        return bgra;
    }
    throw py::value_error("an image is (height, width) grey or (height, width, 3) RGB, not shape " +
                          py::str(py::tuple(py::cast(std::vector<py::ssize_t>(
                                      array.shape(), array.shape() + array.ndim()))))
                              .cast<std::string>());
}

}  // namespace brcampy
