// A timelapse recording of the live view: a thread of its own takes each time point, writes its
// frame with the file's metadata current, and shows it on the page.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tools/imagefiles/ImageWriter.h"
#include "tools/liveview/FrameHub.h"
#include "tools/standin_host/HostedCamera.h"
#include "tools/standin_host/Timelapse.h"

namespace liveview {

struct TimelapseInfo {
    bool active = false;
    std::string file;
    double intervalSeconds = 0.0;
    std::uint64_t count = 0;  // time points
    standin::TimelapseCounts counts;
    std::uint64_t framesWritten = 0;
    double nextInSeconds = 0.0;  // until the next time point; 0 when none is left
    std::string error;           // why the last timelapse ended early
};

// The thread rule: Start, Stop and Info from any server thread, one at a time through the
// recorder's lock; the timelapse's own thread takes the time points and writes the file.
class TimelapseRecorder {
public:
    TimelapseRecorder(standin::HostedCamera& camera, FrameHub& hub);
    // Stops a timelapse still going; its file is completed.
    ~TimelapseRecorder();
    TimelapseRecorder(const TimelapseRecorder&) = delete;
    TimelapseRecorder& operator=(const TimelapseRecorder&) = delete;

    // Starts taking time points into `writer` (the file at `path`). The camera must be idle:
    // no live run. A timelapse that ended is cleared away first.
    void Start(std::unique_ptr<imagefiles::ImageWriter> writer, const std::string& path,
               const standin::TimelapseSettings& settings);
    // Ends the timelapse (a snap going on completes), completes the file and tells how it went.
    TimelapseInfo Stop();
    bool Active();
    TimelapseInfo Info();

private:
    void Run();
    TimelapseInfo InfoLocked();

    standin::HostedCamera& camera;
    FrameHub& hub;

    std::mutex lock;  // guards everything below; never held while a time point is taken
    std::unique_ptr<standin::Timelapse> timelapse;
    std::unique_ptr<imagefiles::ImageWriter> writer;
    std::thread worker;
    TimelapseInfo info;
    bool finished = false;  // the worker has ended (all points, a failure or Stop)
};

}  // namespace liveview
