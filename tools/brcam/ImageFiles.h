// Image files a person can open: TIFF and PNG (when built with them), PGM and PPM always.
#pragma once

#include <memory>
#include <string>

namespace brcam {

// Pixels as the camera delivers them: 1 byte grey, or 4 bytes blue, green, red, unused.
struct ImageView {
    const unsigned char* pixels = nullptr;
    unsigned width = 0;
    unsigned height = 0;
    unsigned bytesPerPixel = 0;
};

// True when this build can write files with the ending of `path`.
bool CanWrite(const std::string& path);
// Throws std::runtime_error naming the file and the reason for an ending this build cannot write.
void RequireWritable(const std::string& path, bool stack);

// Writes one image; the format follows the file's ending (.tif/.tiff, .png, .pgm, .ppm).
// `description` goes into the TIFF ImageDescription or PNM comments. Throws std::runtime_error.
void WriteImage(const std::string& path, const ImageView& image, const std::string& description);

// A file of many images written one after another: a multi-page TIFF, or a PNM file with
// one image after another.
class StackWriter {
public:
    virtual ~StackWriter() = default;
    virtual void Append(const ImageView& image, const std::string& description) = 0;
    // Completes the file; throws std::runtime_error when it cannot be completed.
    virtual void Close() = 0;
    virtual unsigned Pages() const = 0;
};

std::unique_ptr<StackWriter> OpenStack(const std::string& path);

// "8-bit grey" or "8-bit RGB"; throws for pixel layouts that no writer handles.
std::string DescribeLayout(const ImageView& image);

}  // namespace brcam
