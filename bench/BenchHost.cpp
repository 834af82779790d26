// A minimal host for the benchmarks: a real clock and an image queue that copies every frame.
#include "bench/BenchHost.h"

#include <chrono>
#include <cstdio>
#include <cstring>

// Takes frames into a ring of preallocated slots and lets a benchmark sleep until a run is over.
// PushImage and the baselines share CopyIntoQueue, so both sides pay for the same copy.
// PrepareForAcquisition clears `finished`, NotifyAcquisitionFinished sets it and wakes
// WaitUntilFinished; `finishedLock` guards that flag alone.
BenchHost::BenchHost(std::size_t frameBytes, std::size_t queueDepth)
    : slots(queueDepth, std::vector<unsigned char>(frameBytes)) {}

void BenchHost::Log(dev::Device*, const char*, bool) {}

int BenchHost::NotifyExposureChanged(dev::Device*, double) { return 0; }

DeviceTime BenchHost::CurrentTime() {
    using namespace std::chrono;
    // Counted from the host's construction on a clock that never steps back: 2500000 us becomes 2
    // s and 500000 us.
    const auto us = duration_cast<microseconds>(steady_clock::now() - origin).count();
    DeviceTime now;
    now.sec = static_cast<int32_t>(us / 1000000);
    now.usec = static_cast<int32_t>(us % 1000000);
    return now;
}

void BenchHost::NotifyAcquisitionFinished(dev::Device*, int) {
    std::lock_guard<std::mutex> guard(finishedLock);
    finished = true;
    finishedSignal.notify_all();
}

int BenchHost::PrepareForAcquisition(dev::Device*) {
    std::lock_guard<std::mutex> guard(finishedLock);
    // Without this, the wait for a second run would return at once on the first run's notice.
    finished = false;
    return 0;
}

int BenchHost::PushImage(dev::Device*, const unsigned char* pixels, unsigned width, unsigned height,
                         unsigned bytesPerPixel, const char*, bool) {
    CopyIntoQueue(pixels, std::size_t{width} * height * bytesPerPixel);
    return 0;
}

void BenchHost::ClearImageQueue(dev::Device*) {}

void BenchHost::WaitUntilFinished() {
    std::unique_lock<std::mutex> guard(finishedLock);
    // The predicate covers a run that finished before the wait began, as well as spurious wakeups.
    finishedSignal.wait(guard, [this] { return finished; });
}

void BenchHost::CopyIntoQueue(const unsigned char* pixels, std::size_t bytes) {
    std::vector<unsigned char>& slot = slots[nextSlot];
    if (bytes > slot.size()) {
        // A frame larger than the benchmark planned for: grow once rather than overrun.
        std::fprintf(stderr, "bench host: frame of %zu bytes exceeds the queue slot\n", bytes);
        slot.resize(bytes);
    }
    std::memcpy(slot.data(), pixels, bytes);
    // Wraps round and overwrites the oldest frame: with four slots the order is 0, 1, 2, 3, 0.
    nextSlot = (nextSlot + 1) % slots.size();
    ++framesPushed;
}
