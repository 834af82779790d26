// A live run as the host drives it: start, hand every queued frame to a consumer thread, stop,
// and account for every frame the camera offered.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/standin_host/HostedCamera.h"
#include "tools/standin_host/ImageQueue.h"
#include "tools/standin_host/ImageTags.h"
#include "tools/standin_host/StandinHost.h"

namespace standin {

struct LiveProgress {
    std::uint64_t framesOffered = 0;
    std::uint64_t framesConsumed = 0;
    double seconds = 0.0;
};

struct LiveOptions {
    int count = 0;         // frames to take; 0 means run for `seconds`
    double seconds = 0.0;  // used when `count` is 0
    bool endOnOverflow = false;
    // The run is abandoned when no frame arrives for this long.
    std::chrono::milliseconds stallTimeout{10000};
    std::function<bool()> interrupted;                  // polled; true stops the run early
    std::function<void(const LiveProgress&)> progress;  // called a few times a second
};

// Called on the consumer thread for every frame, in queue order. May throw to stop the run.
using FrameConsumer = std::function<void(const QueuedImage& image, const ImageTags& tags)>;

struct LiveSummary {
    std::uint64_t framesConsumed = 0;
    double seconds = 0.0;  // from the start of the run to the camera's end notice
    QueueStatistics queue;
    std::uint64_t missingImageNumbers = 0;  // gaps in "ImageNumber" among consumed frames
    std::vector<long> firstMissing;         // the first few of those numbers
    std::uint64_t untaggedFrames = 0;       // frames whose tags did not parse
    bool interrupted = false;
    bool stalled = false;
    // The camera ended the run on its own before its count or time was up: a failed frame,
    // a failed delivery or a full queue with end-on-overflow.
    bool endedEarly = false;
    std::string consumerError;
    // Frames the queue handed over that the consumer did not take: the one it failed on and
    // every one after. Every frame offered is consumed, lost or not consumed.
    std::uint64_t framesNotConsumed = 0;

    std::uint64_t FramesOffered() const { return queue.FramesOffered(); }
    std::uint64_t FramesLost() const { return queue.FramesLost(); }
    double FramesPerSecond() const;
    double MebibytesPerSecond() const;
};

// Starts a run of `count` frames, or a continuous one when count is 0 (with end-on-overflow, a
// run of INT_MAX frames, since a continuous run never ends on overflow). Throws HostError with
// the device's text when the camera refuses. Host thread.
void StartLive(HostedCamera& camera, int count, bool endOnOverflow);

// Runs one acquisition to its end. Throws HostError when the camera refuses to start or
// never reports the end of the run.
LiveSummary RunLive(HostedCamera& camera, StandinHost& host, const LiveOptions& options,
                    const FrameConsumer& consume);

}  // namespace standin
