// JPEG encoding of camera frames with libjpeg-turbo.
#pragma once

#include <vector>

namespace liveview {

// Encodes 1-byte grey or 4-byte blue-green-red-unused pixels. Any thread.
// Throws std::runtime_error with the encoder's text when it fails.
std::vector<unsigned char> EncodeJpeg(const unsigned char* pixels, unsigned width, unsigned height,
                                      unsigned bytesPerPixel, int quality = 85);

}  // namespace liveview
