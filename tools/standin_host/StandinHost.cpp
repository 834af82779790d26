// The stand-in host's callback object.
#include "tools/standin_host/StandinHost.h"

#include <array>
#include <cstddef>
#include <cstdio>
#include <utility>

#include "host/Device.h"

namespace standin {

namespace {

// Enough to show what went on without growing without bound in a long run.
constexpr std::size_t kKeptLogLines = 1000;

// The sink a host starts with; it adds the newline that Log strips from each message.
void WriteToStandardError(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

}  // namespace

StandinHost::StandinHost(QueueCapacity capacity) : queue(capacity), logSink(WriteToStandardError) {}

// A null text is logged as an empty message. The line is numbered and kept even when it is a debug
// line that the sink does not get, so LogLines still returns it.
void StandinHost::Log(dev::Device* caller, const char* text, bool debugOnly) {
    std::string message = text ? text : "";
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
        message.pop_back();
    }
    // LabelOf locks the mutex itself, so the label has to be made before the lock below;
    // std::mutex is not recursive.
    const std::string line = "[" + LabelOf(caller) + "] " + message;
    LogSink sink;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (logLines.size() == kKeptLogLines) {
            logLines.erase(logLines.begin());
        }
        logLines.push_back({++logged, line, message, debugOnly});
        // Copied under the lock but called after it is released, so a sink may call this host
        // without deadlock. It stays empty for a debug line that is not shown.
        if (!debugOnly || debugLinesShown) sink = logSink;
    }
    if (sink) {
        sink(line);
    }
}

int StandinHost::NotifyExposureChanged(dev::Device* /*caller*/, double exposureMs) {
    std::lock_guard<std::mutex> lock(mutex);
    ++exposureNotifications;
    lastExposureMs = exposureMs;
    return 0;
}

DeviceTime StandinHost::CurrentTime() {
    // The steady clock keeps device time from jumping when the system clock is set. For example,
    // 2500000 elapsed microseconds become sec 2 and usec 500000.
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now() - started)
                             .count();
    DeviceTime now;
    now.sec = static_cast<int32_t>(elapsed / 1000000);
    now.usec = static_cast<int32_t>(elapsed % 1000000);
    return now;
}

void StandinHost::NotifyAcquisitionFinished(dev::Device* /*caller*/, int status) {
    {
        // The flag and status change together under the lock, so a thread in
        // WaitAcquisitionFinished cannot miss the end between testing the flag and going to sleep.
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
        finishStatus = status;
    }
    finishedSignal.notify_all();
    // A consumer waiting for the next image learns of the end now, not at its next timeout.
    queue.MarkEnded();
}

int StandinHost::PrepareForAcquisition(dev::Device* caller) {
    std::function<void()> action;
    {
        std::lock_guard<std::mutex> lock(mutex);
        finished = false;
        finishStatus = 0;
        retryPending[caller] = false;
        queue.Reopen();
        // Swapping with an empty function makes the action run for one preparation only. It runs
        // after the lock is released, so it may call the host, even OnNextPrepare.
        action.swap(nextPrepare);
    }
    if (action) action();
    return 0;
}

void StandinHost::OnNextPrepare(std::function<void()> action) {
    std::lock_guard<std::mutex> lock(mutex);
    nextPrepare = std::move(action);
}

int StandinHost::PushImage(dev::Device* caller, const unsigned char* pixels, unsigned width,
                           unsigned height, unsigned bytesPerPixel, const char* serializedTags,
                           bool /*flag*/) {
    // Widening the width first makes the whole product std::size_t: with a 64-bit one, 70000 x
    // 70000 x 1 gives 4900000000 instead of wrapping at 32 bits.
    const std::size_t size = std::size_t{width} * height * bytesPerPixel;
    Frame image;
    // The buffer is found and filled before the lock is taken, so a large copy does not hold up
    // logging or the statistics.
    image.pixels = SpareBuffer(size);
    if (pixels) {
        CopyIntoQueueBuffer(image.pixels, pixels, size);
    } else {
        image.pixels.assign(size, 0);
    }
    image.width = width;
    image.height = height;
    image.bytesPerPixel = bytesPerPixel;
    image.serializedTags = serializedTags ? serializedTags : "";
    image.MarkTaken();

    // Counting and pushing under one lock keeps the figures in step with the queue.
    std::lock_guard<std::mutex> lock(mutex);
    image.properties = propertyStamp;
    ++statistics.pushes;
    // A caller not seen before starts at false. ClearImageQueue sets the flag, so the first push
    // after a clear counts as a repush, whether or not the queue takes it. A push refused, a clear
    // and a push accepted give 2 pushes, 1 queueFullEvents, 1 clears, 1 repushes and 1 accepted.
    bool& retry = retryPending[caller];
    if (retry) {
        ++statistics.repushes;
        retry = false;
    }
    if (!queue.TryPush(std::move(image))) {
        ++statistics.queueFullEvents;
        return kHostQueueFull;
    }
    ++statistics.accepted;
    statistics.bytesAccepted += size;
    return 0;
}

namespace {
// Buffers kept for reuse: enough for a consumer that holds a frame or two while the camera
// fills the next ones, few enough that an idle host keeps little memory.
constexpr std::size_t kSpareBuffers = 4;
}  // namespace

void StandinHost::RecycleBuffer(std::vector<unsigned char>&& pixels) {
    if (pixels.capacity() == 0) return;
    // Declared before the lock, so it is destroyed after the unlock: a buffer that is not kept is
    // freed without holding poolMutex.
    std::vector<unsigned char> buffer = std::move(pixels);
    std::lock_guard<std::mutex> lock(poolMutex);
    if (spareBuffers.size() < kSpareBuffers) spareBuffers.push_back(std::move(buffer));
    // else the buffer is freed here, outside the camera's thread
}

// Takes the first spare with enough capacity. Its size and old contents are left as they were, so
// the caller must set both; an empty vector means a new allocation.
std::vector<unsigned char> StandinHost::SpareBuffer(std::size_t size) {
    std::lock_guard<std::mutex> lock(poolMutex);
    for (auto it = spareBuffers.begin(); it != spareBuffers.end(); ++it) {
        if (it->capacity() >= size) {
            std::vector<unsigned char> buffer = std::move(*it);
            spareBuffers.erase(it);
            return buffer;
        }
    }
    // None fits (the frame size changed): the old ones are of no use.
    spareBuffers.clear();
    return {};
}

void StandinHost::ClearImageQueue(dev::Device* caller) {
    std::lock_guard<std::mutex> lock(mutex);
    ++statistics.clears;
    statistics.framesDropped += queue.Clear();
    retryPending[caller] = true;
}

void StandinHost::RegisterLabel(const dev::Device* device, const std::string& label) {
    std::lock_guard<std::mutex> lock(mutex);
    labels[device] = label;
}

// An empty sink silences output while lines are still kept. A Log call that has already copied the
// old sink may still use it after this returns.
void StandinHost::SetLogSink(LogSink sink) {
    std::lock_guard<std::mutex> lock(mutex);
    logSink = std::move(sink);
}

void StandinHost::ShowDebugLines(bool show) {
    std::lock_guard<std::mutex> lock(mutex);
    debugLinesShown = show;
}

std::vector<std::string> StandinHost::LogLines() const {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> lines;
    for (const LogEntry& entry : logLines) lines.push_back(entry.line);
    return lines;
}

std::uint64_t StandinHost::LogMark() const {
    std::lock_guard<std::mutex> lock(mutex);
    return logged;
}

// Pairs with LogMark: a mark of 5 selects entries from number 6 on. Entries already pushed out of
// the kept 1000 are not returned.
std::vector<std::string> StandinHost::NoticesSince(std::uint64_t mark) const {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> texts;
    for (const LogEntry& entry : logLines) {
        if (entry.number > mark && !entry.debugOnly) texts.push_back(entry.text);
    }
    return texts;
}

// Applies to images pushed from now on; those already queued keep the stamp they got in PushImage.
void StandinHost::SetPropertyStamp(PropertyStamp stamp) {
    std::lock_guard<std::mutex> lock(mutex);
    propertyStamp = std::move(stamp);
}

PropertyStamp StandinHost::CurrentPropertyStamp() const {
    std::lock_guard<std::mutex> lock(mutex);
    return propertyStamp;
}

QueueStatistics StandinHost::Statistics() const {
    std::lock_guard<std::mutex> lock(mutex);
    return statistics;
}

// Pending retry flags stay, so a clear before the reset can still count as a repush after it.
void StandinHost::ResetStatistics() {
    std::lock_guard<std::mutex> lock(mutex);
    statistics = QueueStatistics{};
}

// Returns at once if the end was already reported, and false on timeout. The flag stays set until
// PrepareForAcquisition, so a wait begun before that call can see the previous run's end.
bool StandinHost::WaitAcquisitionFinished(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    return finishedSignal.wait_for(lock, timeout, [this] { return finished; });
}

bool StandinHost::AcquisitionFinished() const {
    std::lock_guard<std::mutex> lock(mutex);
    return finished;
}

// PrepareForAcquisition resets this to 0, so 0 means a normal status only once AcquisitionFinished
// is true.
int StandinHost::LastFinishStatus() const {
    std::lock_guard<std::mutex> lock(mutex);
    return finishStatus;
}

std::uint64_t StandinHost::ExposureNotifications() const {
    std::lock_guard<std::mutex> lock(mutex);
    return exposureNotifications;
}

double StandinHost::LastNotifiedExposureMs() const {
    std::lock_guard<std::mutex> lock(mutex);
    return lastExposureMs;
}

std::string StandinHost::LabelOf(dev::Device* device) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto known = labels.find(device);
        if (known != labels.end()) {
            return known->second;
        }
    }
    if (!device) {
        return "host";
    }
    // Zero-filled, so a label shorter than the array is terminated. The device is asked with the
    // mutex released, so it may call the host meanwhile.
    std::array<char, 1024> label{};
    device->CopyLabel(label.data());
    return label.data();
}

}  // namespace standin
