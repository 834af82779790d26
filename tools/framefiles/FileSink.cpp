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
    // A malformed text goes in first, ahead of whatever tags the frame does carry; an empty one
    // adds no entry.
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
    // The text takes 20 characters and a terminator for a four-digit year, so 32 bytes hold it.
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

// The sum is compared first because the subtraction is unsigned and would wrap: 10 taken, 2 lost
// and 7 kept give 1, but with 9 kept the answer is 0.
std::uint64_t NotKept(std::uint64_t taken, std::uint64_t lost, std::uint64_t kept) {
    return taken > lost + kept ? taken - lost - kept : 0;
}

FileSink::FileSink(std::unique_ptr<imagefiles::ImageWriter> writer,
                   std::optional<Clock::time_point> start, RecordingLimit limit)
    : path(writer->Path()),
      limit(limit),
      writer(std::move(writer)),
      start(start),
      wholeRun(!start) {}

FileSink::~FileSink() {
    try {
        Close();
    } catch (const imagefiles::WriteError&) {
        // Kept in Error(); a destructor reports nothing more.
    }
}

// Takes no lock: Take calls it with the mutex held, and locking again would deadlock. If the run
// began 2000 ms before the recording, a frame 1500 ms into the run gives -500 and one at 2500
// gives 500.
double FileSink::PlaneMs(const standin::Frame& frame) const {
    using Ms = std::chrono::duration<double, std::milli>;
    if (!start) return frame.elapsedMs;
    if (frame.elapsedMs >= 0.0 && frame.runStart != Clock::time_point{}) {
        return Ms(frame.runStart - *start).count() + frame.elapsedMs;
    }
    if (frame.Dated()) return Ms(frame.takenAt - *start).count();
    return -1.0;
}

bool FileSink::Take(const standin::SharedFrame& shared) {
    const standin::Frame& frame = *shared;
    std::lock_guard<std::mutex> lock(mutex);
    if (finished) return false;
    // A whole-run recording gets its zero point from its first frame, and later frames keep it.
    if (!start) start = frame.runStart != Clock::time_point{} ? frame.runStart : frame.takenAt;
    imagefiles::FrameInfo info = InfoOf(frame);
    info.elapsedMs = PlaneMs(frame);
    // A frame the camera took before the recording started (still queued) is not its own.
    if (!wholeRun && info.elapsedMs < 0.0) return true;
    // Checked before the write, so with a limit of 2 seconds a frame at 2000 ms ends the file and
    // is left out. The first frame is exempt, however late it comes.
    if (limit.seconds > 0.0 && given > 0 && info.elapsedMs >= limit.seconds * 1000.0) {
        CloseLocked();
        return false;
    }
    if (frame.number >= 0) {
        // In a whole run, lastNumber of -1 makes a first frame numbered 2 count 2 gaps (0 and 1).
        // A partial recording only takes its first number as the base; after that, 7 following 4
        // adds 2.
        const bool first = lastNumber < 0 && !wholeRun;
        if (!first && frame.number > lastNumber) {
            gaps += static_cast<std::uint64_t>(frame.number - lastNumber - 1);
        }
        lastNumber = frame.number;
    }
    // Counted before the write, so that a frame whose write fails shows up as taken but not
    // written.
    ++given;
    try {
        writer->Add(ViewOf(frame), info);
    } catch (const imagefiles::WriteError& e) {
        // Set before closing, since CloseLocked records its own failure only while this is empty.
        error = e.what();
        try {
            CloseLocked();  // the file keeps every frame before this one
        } catch (const imagefiles::WriteError&) {
            // The write's failure is the one to report.
        }
        throw;
    }
    // Unlike the time limit, this is checked after the write: the frame that reaches it is in the
    // file.
    if (limit.frames > 0 && given >= limit.frames) {
        CloseLocked();
        return false;
    }
    return true;
}

void FileSink::RunEnded(const standin::AcquisitionCounts& run) {
    std::lock_guard<std::mutex> lock(mutex);
    // A partial recording ignores these figures, which also cover frames outside it.
    if (wholeRun) runEnd = run;
}

// The caller must hold the mutex.
void FileSink::CloseLocked() {
    if (finished) return;
    // Set before the writer closes, so a failed completion is not tried again, by the destructor
    // for instance.
    finished = true;
    try {
        writer->Close();
    } catch (const imagefiles::WriteError& e) {
        if (error.empty()) error = e.what();
        throw;
    }
}

void FileSink::Close() {
    std::lock_guard<std::mutex> lock(mutex);
    CloseLocked();
}

bool FileSink::Finished() const {
    std::lock_guard<std::mutex> lock(mutex);
    return finished;
}

RecordingCounts FileSink::Counts() const {
    std::lock_guard<std::mutex> lock(mutex);
    RecordingCounts counts;
    counts.written = writer->FramesWritten();
    if (runEnd) {
        counts.taken = runEnd->taken;
        counts.lost = runEnd->lost;
    } else {
        // With 10 frames given and 2 gaps, 12 were taken and 2 lost; if 9 were written, 1 is not
        // written.
        counts.taken = given + gaps;
        counts.lost = gaps;
    }
    counts.notWritten = NotKept(counts.taken, counts.lost, counts.written);
    return counts;
}

std::string FileSink::Error() const {
    std::lock_guard<std::mutex> lock(mutex);
    return error;
}

}  // namespace framefiles
