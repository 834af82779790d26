// The stand-in host's callback object: clock, log, image queue and acquisition bookkeeping.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/HostCallback.h"
#include "host/HostProtocol.h"
#include "tools/standin_host/ImageQueue.h"

namespace standin {

// What happened at the image queue since the host was made (or since ResetStatistics).
struct QueueStatistics {
    std::uint64_t pushes = 0;           // PushImage calls
    std::uint64_t accepted = 0;         // images the queue took
    std::uint64_t queueFullEvents = 0;  // pushes answered with 22
    std::uint64_t clears = 0;           // ClearImageQueue calls
    std::uint64_t framesDropped = 0;    // queued images discarded by those clears
    std::uint64_t repushes = 0;         // pushes that retry a frame right after a clear
    std::uint64_t bytesAccepted = 0;    // pixel bytes of the accepted images

    // Distinct frames the device tried to hand over: a retry after a clear is the same frame.
    std::uint64_t FramesOffered() const { return pushes - repushes; }
    // Frames that will never reach the consumer: discarded by a clear, or refused for good.
    std::uint64_t FramesLost() const { return FramesOffered() - accepted + framesDropped; }
};

class StandinHost : public HostCallback {
public:
    using LogSink = std::function<void(const std::string& line)>;

    explicit StandinHost(QueueCapacity capacity = {});

    // HostCallback
    void Log(dev::Device* caller, const char* text, bool debugOnly) override;
    int NotifyExposureChanged(dev::Device* caller, double exposureMs) override;
    DeviceTime CurrentTime() override;
    void NotifyAcquisitionFinished(dev::Device* caller, int status) override;
    int PrepareForAcquisition(dev::Device* caller) override;
    int PushImage(dev::Device* caller, const unsigned char* pixels, unsigned width, unsigned height,
                  unsigned bytesPerPixel, const char* serializedTags, bool flag) override;
    void ClearImageQueue(dev::Device* caller) override;

    // The label used in log lines for a device; the host assigns it when it creates the device.
    void RegisterLabel(const dev::Device* device, const std::string& label);
    // Log lines go to standard error as "[label] text" unless another sink is set.
    void SetLogSink(LogSink sink);
    // Lines the device marks debug-only reach the sink only when shown; LogLines keeps them all.
    void ShowDebugLines(bool show);
    std::vector<std::string> LogLines() const;
    // The number of lines logged so far, to find the ones logged after it. Any thread.
    std::uint64_t LogMark() const;
    // The texts (without the label) of the lines not marked debug-only that were logged after
    // `mark`, oldest first, as far as the kept lines reach. Any thread.
    std::vector<std::string> NoticesSince(std::uint64_t mark) const;

    ImageQueue& Queue() { return queue; }
    // Gives a consumed frame's pixel buffer back, so that a later PushImage copies into memory
    // that is already the process's instead of asking the system for a fresh buffer. Any
    // thread; locks the pool's own mutex.
    void RecycleBuffer(std::vector<unsigned char>&& pixels);
    // The property values stamped on every frame pushed from now on; null stops stamping.
    // Any thread; PushImage (the sequence thread) reads it under the host's lock.
    void SetPropertyStamp(PropertyStamp stamp);
    PropertyStamp CurrentPropertyStamp() const;
    QueueStatistics Statistics() const;
    void ResetStatistics();

    // Runs `action` once, inside the next PrepareForAcquisition: on the thread that starts the
    // run, while the camera waits for the host to prepare, with no lock of the host held (a
    // host that stops the run the moment it starts). `action` must not throw. Any thread.
    void OnNextPrepare(std::function<void()> action);

    // Waits at most `timeout` for NotifyAcquisitionFinished since the last
    // PrepareForAcquisition; true when it came.
    bool WaitAcquisitionFinished(std::chrono::milliseconds timeout);
    bool AcquisitionFinished() const;
    int LastFinishStatus() const;

    std::uint64_t ExposureNotifications() const;
    double LastNotifiedExposureMs() const;

private:
    std::string LabelOf(dev::Device* device);
    // A buffer of at least `size` bytes from the pool, or an empty one. Any thread.
    std::vector<unsigned char> SpareBuffer(std::size_t size);

    const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    ImageQueue queue;

    std::mutex poolMutex;  // guards spareBuffers
    std::vector<std::vector<unsigned char>> spareBuffers;

    mutable std::mutex mutex;  // guards everything below
    std::condition_variable finishedSignal;
    std::map<const dev::Device*, std::string> labels;
    std::map<const dev::Device*, bool> retryPending;
    LogSink logSink;
    std::function<void()> nextPrepare;
    bool debugLinesShown = false;
    struct LogEntry {
        std::uint64_t number;  // 1 for the first line ever logged
        std::string line;      // "[label] text"
        std::string text;
        bool debugOnly;
    };
    std::vector<LogEntry> logLines;
    std::uint64_t logged = 0;
    QueueStatistics statistics;
    PropertyStamp propertyStamp;
    bool finished = false;
    int finishStatus = 0;
    std::uint64_t exposureNotifications = 0;
    double lastExposureMs = 0.0;
};

}  // namespace standin
