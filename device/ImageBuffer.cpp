// The image buffer's two resize forms.
#include "device/ImageBuffer.h"

#include <cstring>

namespace {
// Sizes are taken in 64 bits: a 32-bit product could wrap and leave the array smaller than
// the geometry it claims to hold.
uint64_t ByteCount(uint32_t width, uint32_t height, uint32_t bytesPerPixel) {
    return static_cast<uint64_t>(width) * height * bytesPerPixel;
}
}  // namespace

void ImageBuffer::Resize(uint32_t newWidth, uint32_t newHeight, uint32_t newBytesPerPixel) {
    const uint64_t oldSize = ByteCount(width, height, bytesPerPixel);
    const uint64_t newSize = ByteCount(newWidth, newHeight, newBytesPerPixel);
    if (oldSize < newSize) {
        pixels.reset();
        pixels.reset(new unsigned char[newSize]);
    }
    width = newWidth;
    height = newHeight;
    bytesPerPixel = newBytesPerPixel;
}

void ImageBuffer::Resize(uint32_t newWidth, uint32_t newHeight) {
    const uint64_t oldPixels = static_cast<uint64_t>(width) * height;
    const uint64_t newPixels = static_cast<uint64_t>(newWidth) * newHeight;
    const uint64_t newSize = newPixels * bytesPerPixel;
    if (oldPixels < newPixels) {
        pixels.reset();
        pixels.reset(new unsigned char[newSize]);
    }
    width = newWidth;
    height = newHeight;
    if (newSize > 0) std::memset(pixels.get(), 0, newSize);
}

size_t ImageBuffer::SizeInBytes() const {
    return static_cast<size_t>(ByteCount(width, height, bytesPerPixel));
}
