// The camera's pixel store: one owned byte array with width, height and bytes per pixel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// Rows lie one after another without gaps; the bytes of a pixel lie together. The array holds
// at least Width() * Height() * BytesPerPixel() bytes.
class ImageBuffer {
public:
    ImageBuffer() = default;

    // New geometry; a new array of exactly the new size is allocated only when the old geometry
    // held fewer bytes. The bytes are not cleared.
    void Resize(uint32_t width, uint32_t height, uint32_t bytesPerPixel);
    // New width and height with the bytes per pixel kept; the first width * height *
    // BytesPerPixel() bytes are zeroed.
    void Resize(uint32_t width, uint32_t height);

    // Null until the first resize.
    unsigned char* Pixels() { return pixels.get(); }
    const unsigned char* Pixels() const { return pixels.get(); }
    uint32_t Width() const { return width; }
    uint32_t Height() const { return height; }
    uint32_t BytesPerPixel() const { return bytesPerPixel; }
    // Width() * Height() * BytesPerPixel(), without wrapping.
    size_t SizeInBytes() const;

private:
    std::unique_ptr<unsigned char[]> pixels;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bytesPerPixel = 0;
};
