// The frames the live view can show: the newest few camera frames, each encoded to JPEG and
// measured for its histogram at most once, on the first request that needs it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tools/standin_host/Acquisition.h"
#include "tools/standin_host/Frame.h"

namespace liveview {

// Counts of every pixel value, per colour channel (one channel for grey, red/green/blue for
// colour).
struct Histogram {
    std::vector<std::vector<std::uint64_t>> bins;  // [channel][value], 256 values each
    std::vector<unsigned> minimum, maximum;
    std::vector<double> mean;
    std::uint64_t saturated = 0;  // pixels with at least one channel at the largest value
    unsigned largestValue = 255;
};

// A camera frame as the hub keeps it: the frame, the hub's number for it, and what the page
// asks of it (JPEG, histogram), each made at most once.
class HubFrame {
public:
    explicit HubFrame(standin::SharedFrame frame) : frame(std::move(frame)), image(*this->frame) {}

private:
    const standin::SharedFrame frame;

public:
    std::uint64_t number = 0;  // given by the hub: 1 for the first frame it ever held
    const standin::Frame& image;

    // The frame as JPEG; encoded by the first caller, shared by all. Any thread.
    // Throws std::runtime_error when the encoder fails.
    const std::vector<unsigned char>& Jpeg() const;
    // Any thread; computed by the first caller.
    const Histogram& Histo() const;
    // How long the JPEG took to encode, in milliseconds; < 0 before it is encoded. Any thread.
    double EncodeMilliseconds() const { return encodeMs.load(); }
    // The value(s) of one pixel: grey, or red, green, blue. Empty outside the frame.
    std::vector<unsigned> PixelAt(unsigned x, unsigned y) const;

private:
    mutable std::once_flag jpegOnce;
    mutable std::vector<unsigned char> jpeg;
    mutable std::atomic<double> encodeMs{-1.0};
    mutable std::once_flag histogramOnce;
    mutable Histogram histogram;
};

using FramePtr = std::shared_ptr<const HubFrame>;

class FrameHub;

// The live run's viewer: every frame it takes goes on show in the hub, shared, never copied.
// Runs on the run's consuming thread.
class HubSink : public standin::FrameSink {
public:
    explicit HubSink(FrameHub& hub) : hub(hub) {}
    bool Take(const standin::SharedFrame& frame) override;

private:
    FrameHub& hub;
};

class FrameHub {
public:
    explicit FrameHub(std::size_t kept = 6) : kept(kept) {}

    // Numbers the frame and makes it the newest; wakes every waiting reader. Never waits for a
    // reader: called on the consumer thread that keeps the camera's queue empty.
    void Publish(std::shared_ptr<HubFrame> frame);
    FramePtr Latest() const;
    // The mean encoding time of the kept frames that were encoded; < 0 when none was.
    double MeanEncodeMilliseconds() const;
    // A kept frame by number, or the newest when that one is gone or `number` is 0 (null when
    // there is none).
    FramePtr FindOrLatest(std::uint64_t number) const;
    // A kept frame by number; null when it is gone or never was.
    FramePtr Find(std::uint64_t number) const;
    // Waits at most `timeout` for a frame newer than `after`; null on timeout or once closed.
    FramePtr WaitNewer(std::uint64_t after, std::chrono::milliseconds timeout) const;
    // Wakes every waiting reader for good: the server is going down.
    void Close();
    bool Closed() const;

private:
    FramePtr FindLocked(std::uint64_t number) const;

    const std::size_t kept;
    mutable std::mutex mutex;
    mutable std::condition_variable published;
    std::deque<FramePtr> frames;  // oldest first
    std::uint64_t nextNumber = 1;
    bool closed = false;
};

}  // namespace liveview
