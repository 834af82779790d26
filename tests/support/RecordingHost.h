// A host callback for tests: records every call and answers as the test programs it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "host/HostCallback.h"

namespace brtest {

// One image the device pushed, copied at the moment of the push.
struct PushedImage {
    std::vector<unsigned char> pixels;
    unsigned width = 0;
    unsigned height = 0;
    unsigned bytesPerPixel = 0;
    std::string tags;
    bool flag = false;
    int result = 0;  // what the host answered
};

// Thread-safe: the device calls it from the host's thread and from its sequence thread.
//
// The clock runs on the steady clock by default; UseManualClock() freezes it at a time the test
// then moves with SetTime/Advance. PushImage answers from a queue of programmed results and then
// with the default result (0). Hooks let a test act from inside a callback, as a real host may
// (for instance stop the acquisition from PushImage).
class RecordingHost : public HostCallback {
public:
    using Hook = std::function<void()>;

    // --- HostCallback ---
    void Log(dev::Device* caller, const char* text, bool debugOnly) override {
        Hook hook;
        {
            std::lock_guard<std::mutex> lock(mutex);
            lastCaller = caller;
            logs.emplace_back(text ? text : "");
            debugFlags.push_back(debugOnly);
            events.push_back("Log:" + logs.back());
            hook = onLog;
        }
        if (hook) hook();
    }

    int NotifyExposureChanged(dev::Device* caller, double exposureMs) override {
        std::lock_guard<std::mutex> lock(mutex);
        lastCaller = caller;
        exposureNotifications.push_back(exposureMs);
        events.emplace_back("NotifyExposureChanged");
        return exposureResult;
    }

    DeviceTime CurrentTime() override {
        Hook hook;
        {
            std::lock_guard<std::mutex> lock(mutex);
            hook = onClock;
        }
        if (hook) hook();
        std::lock_guard<std::mutex> lock(mutex);
        ++clockReads;
        if (!clockScript.empty()) {
            manualTime = clockScript.front();
            if (clockScript.size() > 1) clockScript.pop_front();
            return manualTime;
        }
        if (manualClock) return manualTime;
        auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::steady_clock::now() - clockOrigin)
                      .count() +
                  clockOffsetUs;
        DeviceTime t;
        t.sec = static_cast<int32_t>(us / 1000000);
        t.usec = static_cast<int32_t>(us % 1000000);
        return t;
    }

    void NotifyAcquisitionFinished(dev::Device* caller, int status) override {
        Hook hook;
        {
            std::lock_guard<std::mutex> lock(mutex);
            lastCaller = caller;
            finishedStatuses.push_back(status);
            events.push_back("Finished:" + std::to_string(status));
            hook = onFinished;
        }
        if (hook) hook();
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++finishedCount;
        }
        changed.notify_all();
    }

    int PrepareForAcquisition(dev::Device* caller) override {
        Hook hook;
        int result = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            lastCaller = caller;
            ++prepareCount;
            events.emplace_back("Prepare");
            result = prepareResult;
            hook = onPrepare;
        }
        if (hook) hook();
        return result;
    }

    int PushImage(dev::Device* caller, const unsigned char* pixels, unsigned width, unsigned height,
                  unsigned bytesPerPixel, const char* serializedTags, bool flag) override {
        Hook hook;
        int result = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            lastCaller = caller;
            if (!pushResults.empty()) {
                result = pushResults.front();
                pushResults.pop_front();
            } else {
                result = defaultPushResult;
            }
            PushedImage image;
            if (pixels != nullptr) {
                size_t n = static_cast<size_t>(width) * height * bytesPerPixel;
                image.pixels.assign(pixels, pixels + n);
            }
            image.width = width;
            image.height = height;
            image.bytesPerPixel = bytesPerPixel;
            image.tags = serializedTags ? serializedTags : "";
            image.flag = flag;
            image.result = result;
            if (keepPixels || image.pixels.empty()) {
                images.push_back(std::move(image));
            } else {
                image.pixels.clear();
                image.pixels.shrink_to_fit();
                images.push_back(std::move(image));
            }
            events.push_back("Push:" + std::to_string(result));
            hook = onPush;
        }
        changed.notify_all();
        if (hook) hook();
        return result;
    }

    void ClearImageQueue(dev::Device* caller) override {
        std::lock_guard<std::mutex> lock(mutex);
        lastCaller = caller;
        ++clearCount;
        events.emplace_back("Clear");
    }

    // --- Programming the host ---
    void UseManualClock(DeviceTime start) {
        std::lock_guard<std::mutex> lock(mutex);
        manualClock = true;
        clockScript.clear();
        manualTime = start;
    }
    // Successive clock reads return these times in order; the last one then stays.
    void ScriptClock(std::vector<DeviceTime> times) {
        std::lock_guard<std::mutex> lock(mutex);
        manualClock = true;
        clockScript.assign(times.begin(), times.end());
    }
    void SetTime(DeviceTime t) {
        std::lock_guard<std::mutex> lock(mutex);
        clockScript.clear();
        manualTime = t;
    }
    // Moves the manual clock forward by `us` microseconds.
    void Advance(int64_t us) {
        std::lock_guard<std::mutex> lock(mutex);
        clockScript.clear();
        int64_t total = static_cast<int64_t>(manualTime.sec) * 1000000 + manualTime.usec + us;
        manualTime.sec = static_cast<int32_t>(total / 1000000);
        manualTime.usec = static_cast<int32_t>(total % 1000000);
    }
    // Shifts the running clock, so that it does not start near zero.
    void OffsetRunningClock(int64_t us) {
        std::lock_guard<std::mutex> lock(mutex);
        clockOffsetUs = us;
    }
    void SetPrepareResult(int status) {
        std::lock_guard<std::mutex> lock(mutex);
        prepareResult = status;
    }
    void SetExposureResult(int status) {
        std::lock_guard<std::mutex> lock(mutex);
        exposureResult = status;
    }
    // The next pushes answer with these results, in order; then `defaultPushResult`.
    void QueuePushResults(std::vector<int> results) {
        std::lock_guard<std::mutex> lock(mutex);
        pushResults.insert(pushResults.end(), results.begin(), results.end());
    }
    void SetDefaultPushResult(int status) {
        std::lock_guard<std::mutex> lock(mutex);
        defaultPushResult = status;
    }
    // Whether pushed pixels are kept (off for long runs, to save memory).
    void KeepPixels(bool keep) {
        std::lock_guard<std::mutex> lock(mutex);
        keepPixels = keep;
    }
    // Runs after each push has been recorded, on the pushing thread, outside the host's lock.
    void OnPush(Hook hook) {
        std::lock_guard<std::mutex> lock(mutex);
        onPush = std::move(hook);
    }
    // Runs after each log line has been recorded, on the logging thread, outside the host's lock
    // (it may throw, as a failing host log does).
    void OnLog(Hook hook) {
        std::lock_guard<std::mutex> lock(mutex);
        onLog = std::move(hook);
    }
    // Runs inside PrepareForAcquisition after it has been recorded, on the starting thread,
    // outside the host's lock (the device may be deleted from it).
    void OnPrepare(Hook hook) {
        std::lock_guard<std::mutex> lock(mutex);
        onPrepare = std::move(hook);
    }
    // Runs inside every CurrentTime before the time is read, on the reading thread, outside
    // the host's lock.
    void OnClock(Hook hook) {
        std::lock_guard<std::mutex> lock(mutex);
        onClock = std::move(hook);
    }
    // Runs inside NotifyAcquisitionFinished, on the notifying thread.
    void OnFinished(Hook hook) {
        std::lock_guard<std::mutex> lock(mutex);
        onFinished = std::move(hook);
    }

    // --- Waiting ---
    // Waits until NotifyAcquisitionFinished has returned `count` times in all.
    bool WaitForFinished(size_t count = 1,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return finishedCount >= count; });
    }
    // Waits until at least `count` images have been pushed.
    bool WaitForImages(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return images.size() >= count; });
    }

    // --- Reading what happened ---
    std::vector<std::string> Logs() const {
        std::lock_guard<std::mutex> lock(mutex);
        return logs;
    }
    size_t LogCount(const std::string& text) const {
        std::lock_guard<std::mutex> lock(mutex);
        size_t n = 0;
        for (const auto& line : logs) n += line == text ? 1 : 0;
        return n;
    }
    std::vector<bool> LogDebugFlags() const {
        std::lock_guard<std::mutex> lock(mutex);
        return debugFlags;
    }
    std::vector<double> ExposureNotifications() const {
        std::lock_guard<std::mutex> lock(mutex);
        return exposureNotifications;
    }
    std::vector<PushedImage> Images() const {
        std::lock_guard<std::mutex> lock(mutex);
        return images;
    }
    size_t ImageCount() const {
        std::lock_guard<std::mutex> lock(mutex);
        return images.size();
    }
    std::vector<int> FinishedStatuses() const {
        std::lock_guard<std::mutex> lock(mutex);
        return finishedStatuses;
    }
    size_t FinishedCount() const {
        std::lock_guard<std::mutex> lock(mutex);
        return finishedCount;
    }
    size_t ClearCount() const {
        std::lock_guard<std::mutex> lock(mutex);
        return clearCount;
    }
    size_t PrepareCount() const {
        std::lock_guard<std::mutex> lock(mutex);
        return prepareCount;
    }
    size_t ClockReads() const {
        std::lock_guard<std::mutex> lock(mutex);
        return clockReads;
    }
    dev::Device* LastCaller() const {
        std::lock_guard<std::mutex> lock(mutex);
        return lastCaller;
    }
    // Every call in order: "Log:<text>", "Prepare", "Push:<result>", "Clear", "Finished:<s>",
    // "NotifyExposureChanged".
    std::vector<std::string> Events() const {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    void ClearRecords() {
        std::lock_guard<std::mutex> lock(mutex);
        logs.clear();
        debugFlags.clear();
        exposureNotifications.clear();
        images.clear();
        finishedStatuses.clear();
        finishedCount = 0;
        clearCount = 0;
        prepareCount = 0;
        clockReads = 0;
        events.clear();
    }

private:
    mutable std::mutex mutex;
    std::condition_variable changed;

    std::vector<std::string> logs;
    std::vector<bool> debugFlags;
    std::vector<double> exposureNotifications;
    std::vector<PushedImage> images;
    std::vector<int> finishedStatuses;
    std::vector<std::string> events;
    size_t finishedCount = 0;
    size_t clearCount = 0;
    size_t prepareCount = 0;
    size_t clockReads = 0;
    dev::Device* lastCaller = nullptr;

    bool manualClock = false;
    DeviceTime manualTime;
    std::deque<DeviceTime> clockScript;
    std::chrono::steady_clock::time_point clockOrigin = std::chrono::steady_clock::now();
    int64_t clockOffsetUs = 0;

    int prepareResult = 0;
    int exposureResult = 0;
    int defaultPushResult = 0;
    std::deque<int> pushResults;
    bool keepPixels = true;
    Hook onLog;
    Hook onPush;
    Hook onPrepare;
    Hook onClock;
    Hook onFinished;
};

}  // namespace brtest
