// Frames of the stand-in host into image files: the one place a standin::Frame becomes what an
// imagefiles writer takes, and the sink that writes every frame of a live run.
#pragma once

#include <chrono>
#include <memory>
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

// Writes every frame it takes; a failed write throws WriteError, which stops the run when the
// sink is attached as the run's file. Runs on the run's consuming thread.
class FileSink : public standin::FrameSink {
public:
    explicit FileSink(std::unique_ptr<imagefiles::ImageWriter> writer);
    bool Take(const standin::Frame& frame) override;
    imagefiles::ImageWriter& Writer() { return *writer; }

private:
    std::unique_ptr<imagefiles::ImageWriter> writer;
};

}  // namespace framefiles
