// Frames of the stand-in host into image files: the one place a standin::Frame becomes what an
// imagefiles writer takes, and the file sink that records the frames of a live run, whole or a
// part of it, for every front end.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tools/imagefiles/ImageWriter.h"
#include "tools/standin_host/Acquisition.h"
#include "tools/standin_host/Frame.h"

namespace framefiles {

// The pixels of a frame as a writer reads them; valid while the frame lives.
imagefiles::ImageView ViewOf(const standin::Frame& frame);
// The frame's tags (a malformed tag text is kept whole as "Tags"), its elapsed time and the
// exposure in force for it.
imagefiles::FrameInfo InfoOf(const standin::Frame& frame);

// A moment on the wall clock as image files date their contents: ISO 8601, UTC, whole seconds.
std::string IsoDate(std::chrono::system_clock::time_point moment);

// Writes one frame (a snap) to a file of its own: dated when the frame was taken (when it
// carries no date, when the file is opened), with its tags and exposure. Throws WriteError.
void WriteSnap(const std::string& path, imagefiles::StackInfo info, const standin::Frame& frame);

// When a recording ends by itself: after this many frames, or once a frame is this many
// seconds after the recording's start; 0: no such limit.
struct RecordingLimit {
    std::uint64_t frames = 0;
    double seconds = 0.0;
};

// Every frame the camera took while a recording ran is in the file, lost at the host's queue,
// or not written (a failed write).
struct RecordingCounts {
    std::uint64_t taken = 0;
    std::uint64_t written = 0;  // frames complete in the file (exact once the file is closed)
    std::uint64_t lost = 0;
    std::uint64_t notWritten = 0;
};

// Of `taken` frames, those neither `lost` nor `kept`; 0 when the figures say more were kept.
std::uint64_t NotKept(std::uint64_t taken, std::uint64_t lost, std::uint64_t kept);

// A recording: the frames of a run from its start into one file, each plane dated by when its
// frame was taken, counted from the recording's start. The same sink records brcam's runs and
// the live view's recordings attached while live runs. Take runs on the run's consuming thread;
// Close, Finished, Counts and Error on any thread (a lock of the sink's own orders them).
class FileSink : public standin::FrameSink {
public:
    // `start`: when the recording starts (frames taken before it are not its own); none: at
    // the start of the run it is attached to, so that it records the whole run.
    FileSink(std::unique_ptr<imagefiles::ImageWriter> writer,
             std::optional<std::chrono::steady_clock::time_point> start = std::nullopt,
             RecordingLimit limit = {});
    ~FileSink() override;
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    // Writes the frame, dated from the recording's start. Once the limit is reached the file is
    // completed and false returned. A failed write throws WriteError, after which the file is
    // completed with the frames before it.
    bool Take(const standin::SharedFrame& frame) override;
    // Takes the run's final figures, for a recording of the whole run: frames taken after
    // the last one it got (lost, or discarded after a failed write) count too.
    void RunEnded(const standin::AcquisitionCounts& run);
    // Completes the file (no frame written: no file kept). Throws WriteError; idempotent.
    void Close();

    // True once the file is complete: the limit reached, a write failed, or closed.
    bool Finished() const;
    RecordingCounts Counts() const;
    // The first failure (a write or the completion); empty when none.
    std::string Error() const;
    const std::string& Path() const { return path; }

    // When `frame` was taken, in milliseconds from the recording's start: a live frame by the
    // camera's own clock from its run's start, a snap by when the camera gave it; < 0 unknown.
    double PlaneMs(const standin::Frame& frame) const;

private:
    using Clock = std::chrono::steady_clock;
    void CloseLocked();

    const std::string path;
    const RecordingLimit limit;
    mutable std::mutex mutex;  // guards everything below
    std::unique_ptr<imagefiles::ImageWriter> writer;
    std::optional<Clock::time_point> start;
    bool wholeRun;  // attached before the run started: its every frame is the recording's
    bool finished = false;
    std::string error;
    std::uint64_t given = 0;  // frames of the recording handed to it
    std::uint64_t gaps = 0;   // image numbers missing between them
    long lastNumber = -1;
    std::optional<standin::AcquisitionCounts> runEnd;  // the run's final figures (whole run)
};

}  // namespace framefiles
