// JPEG encoding with one TurboJPEG compressor per thread.
#include "tools/liveview/JpegEncoder.h"

#include <turbojpeg.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace liveview {

namespace {

// Lets unique_ptr own TurboJPEG's untyped handle; the deleter is not run for a null one.
struct HandleCloser {
    void operator()(void* handle) const { tjDestroy(handle); }
};

// A compressor is not safe for two threads at once, and making one per frame costs more than
// keeping one per thread.
void* ThreadCompressor() {
    // Made on a thread's first call and destroyed when that thread ends, so callers only borrow
    // the pointer and must not destroy it.
    thread_local std::unique_ptr<void, HandleCloser> handle(tjInitCompress());
    if (!handle) throw std::runtime_error("cannot start the JPEG encoder");
    return handle.get();
}

}  // namespace

std::vector<unsigned char> EncodeJpeg(const unsigned char* pixels, unsigned width, unsigned height,
                                      unsigned bytesPerPixel, int quality) {
    int format = 0;
    int subsampling = 0;
    if (bytesPerPixel == 1) {
        format = TJPF_GRAY;
        subsampling = TJSAMP_GRAY;
    } else if (bytesPerPixel == 4) {
        // The fourth byte is ignored, and 4:2:0 keeps one colour sample for each 2x2 block of
        // pixels.
        format = TJPF_BGRX;
        subsampling = TJSAMP_420;
    } else {
        throw std::runtime_error("no JPEG for " + std::to_string(bytesPerPixel) + "-byte pixels");
    }
    if (width == 0 || height == 0) throw std::runtime_error("no JPEG for an empty frame");
    void* compressor = ThreadCompressor();
    // Null with size 0 makes tjCompress2 allocate the output, which tjFree must release on both
    // paths below.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // Rows must be packed without padding: 640 pixels of 4 bytes give a pitch of 2560.
    const int status = tjCompress2(
        compressor, pixels, static_cast<int>(width), static_cast<int>(width * bytesPerPixel),
        static_cast<int>(height), format, &out, &size, subsampling, quality, TJFLAG_FASTDCT);
    if (status != 0) {
        const std::string reason = tjGetErrorStr2(compressor);
        tjFree(out);
        throw std::runtime_error("JPEG encoding failed: " + reason);
    }
    // Copies size bytes, the compressed length, before the library's buffer is released.
    std::vector<unsigned char> jpeg(out, out + size);
    tjFree(out);
    return jpeg;
}

}  // namespace liveview
