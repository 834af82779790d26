// Frames of the stand-in host into image files: the one place a standin::Frame becomes what an
// imagefiles writer takes, and the sink that writes every frame of a live run.
#pragma once

#include <memory>

#include "tools/imagefiles/ImageWriter.h"
#include "tools/standin_host/Acquisition.h"
#include "tools/standin_host/Frame.h"

namespace framefiles {

// The pixels of a frame as a writer reads them; valid while the frame lives.
imagefiles::ImageView ViewOf(const standin::Frame& frame);
// The frame's tags (a malformed tag text is kept whole as "Tags"), its elapsed time and the
// exposure in force for it.
imagefiles::FrameInfo InfoOf(const standin::Frame& frame);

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
