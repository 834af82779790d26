// Frames into image files.
#include "tools/framefiles/FileSink.h"

#include <ctime>
#include <utility>

namespace framefiles {

imagefiles::ImageView ViewOf(const standin::Frame& frame) {
    return {frame.pixels.data(), frame.width, frame.height, frame.bytesPerPixel};
}

imagefiles::FrameInfo InfoOf(const standin::Frame& frame) {
    imagefiles::FrameInfo info;
    if (frame.malformedTags && !frame.serializedTags.empty()) {
        info.tags.emplace_back("Tags", frame.serializedTags);  // kept as it came
    }
    info.tags.insert(info.tags.end(), frame.tags.begin(), frame.tags.end());
    info.elapsedMs = frame.elapsedMs;
    info.exposureMs = frame.ExposureMs();
    return info;
}

std::string IsoDate(std::chrono::system_clock::time_point moment) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

void WriteSnap(const std::string& path, imagefiles::StackInfo info, const standin::Frame& frame) {
    imagefiles::FrameInfo plane = InfoOf(frame);
    if (frame.Dated()) {
        info.acquisitionDate = IsoDate(frame.takenDate);
        plane.elapsedMs = 0.0;  // the file's one plane, taken at the file's date
    }
    std::unique_ptr<imagefiles::ImageWriter> file = imagefiles::Open(path, info);
    file->Add(ViewOf(frame), plane);
    file->Close();
}

FileSink::FileSink(std::unique_ptr<imagefiles::ImageWriter> writer) : writer(std::move(writer)) {}

bool FileSink::Take(const standin::Frame& frame) {
    writer->Add(ViewOf(frame), InfoOf(frame));
    return true;
}

}  // namespace framefiles
