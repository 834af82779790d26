// Frames into image files.
#include "tools/framefiles/FileSink.h"

#include <utility>

namespace framefiles {

// Adapts host frames to the image writers: ViewOf borrows the pixels without copying them, InfoOf
// copies the tags and times, and FileSink hands both to the writer it owns for each frame of a
// run.
imagefiles::ImageView ViewOf(const standin::Frame& frame) {
    return {frame.pixels.data(), frame.width, frame.height, frame.bytesPerPixel};
}

imagefiles::FrameInfo InfoOf(const standin::Frame& frame) {
    imagefiles::FrameInfo info;
    // The raw text goes in first, ahead of any tags that were parsed.
    if (frame.malformedTags && !frame.serializedTags.empty()) {
        info.tags.emplace_back("Tags", frame.serializedTags);  // kept as it came
    }
    info.tags.insert(info.tags.end(), frame.tags.begin(), frame.tags.end());
    info.elapsedMs = frame.elapsedMs;
    info.exposureMs = frame.ExposureMs();
    return info;
}

FileSink::FileSink(std::unique_ptr<imagefiles::ImageWriter> writer) : writer(std::move(writer)) {}

bool FileSink::Take(const standin::Frame& frame) {
    writer->Add(ViewOf(frame), InfoOf(frame));
    // Failure is never reported through the result, only by an exception from the writer.
    return true;
}

}  // namespace framefiles
