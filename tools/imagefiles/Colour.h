// The camera's colour pixels (blue, green, red, unused) in the layouts files and arrays hold.
#pragma once

#include <cstddef>
#include <cstdint>

namespace imagefiles {

// Red, green, blue, three bytes per pixel. May run in place (rgb == bgra). Uses the processor's
// byte shuffle where there is one. Runs on the caller's thread, locks nothing.
void BgraToRgb(const std::uint8_t* bgra, std::uint8_t* rgb, std::size_t pixelCount);
// All red, then all green, then all blue, each plane `pixelCount` bytes. Not in place.
void BgraToRgbPlanes(const std::uint8_t* bgra, std::uint8_t* red, std::uint8_t* green,
                     std::uint8_t* blue, std::size_t pixelCount);

}  // namespace imagefiles
