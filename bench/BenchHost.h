// A minimal host for the benchmarks: a real clock and an image queue that copies every frame.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "host/HostCallback.h"

// Does what any host must do with a live frame (copy it into its queue) and nothing more, so
// that what the benchmarks measure beyond the copies is the adapter's own cost.
class BenchHost : public HostCallback {
public:
    // Sizes every queue slot once, so that no push allocates.
    explicit BenchHost(std::size_t frameBytes, std::size_t queueDepth = 4);

    void Log(dev::Device* caller, const char* text, bool debugOnly) override;
    int NotifyExposureChanged(dev::Device* caller, double exposureMs) override;
    DeviceTime CurrentTime() override;
    void NotifyAcquisitionFinished(dev::Device* caller, int status) override;
    int PrepareForAcquisition(dev::Device* caller) override;
    int PushImage(dev::Device* caller, const unsigned char* pixels, unsigned width, unsigned height,
                  unsigned bytesPerPixel, const char* serializedTags, bool flag) override;
    void ClearImageQueue(dev::Device* caller) override;

    // Blocks until the running acquisition has told the host it finished.
    void WaitUntilFinished();
    // Frames pushed since construction.
    std::size_t FramesPushed() const { return framesPushed; }
    // Copies one frame into the next queue slot, as PushImage does.
    void CopyIntoQueue(const unsigned char* pixels, std::size_t bytes);

private:
    std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now();
    std::vector<std::vector<unsigned char>> slots;
    std::size_t nextSlot = 0;
    std::size_t framesPushed = 0;
    std::mutex finishedLock;
    std::condition_variable finishedSignal;
    bool finished = false;
};
