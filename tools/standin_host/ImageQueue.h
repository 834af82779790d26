// The host's bounded image queue: live frames wait here between the device and the consumer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace standin {

struct QueuedImage {
    std::vector<unsigned char> pixels;
    unsigned width = 0;
    unsigned height = 0;
    unsigned bytesPerPixel = 0;
    std::string serializedTags;
    std::uint64_t arrival = 0;  // 0 for the first image the queue ever accepted

    std::size_t Bytes() const { return pixels.size() + serializedTags.size(); }
};

struct QueueCapacity {
    std::size_t frames = 64;
    std::size_t bytes = std::size_t{512} << 20;
};

class ImageQueue {
public:
    explicit ImageQueue(QueueCapacity capacity = {});

    // Takes the image when it fits in both capacities; false when the queue is full.
    // An empty queue always takes one image, so an image larger than the byte capacity
    // still gets through instead of being refused forever.
    bool TryPush(QueuedImage image);
    // Waits at most `timeout` for an image, or until WakeWaiters.
    std::optional<QueuedImage> Pop(std::chrono::milliseconds timeout);
    // Pop calls waiting now return at once, with nothing when the queue is empty.
    void WakeWaiters();
    // Discards every waiting image and returns how many there were.
    std::size_t Clear();

    std::size_t Size() const;
    QueueCapacity Capacity() const;
    // Changes both capacities; images already waiting stay, even beyond the new ones.
    void SetCapacity(QueueCapacity newCapacity);

private:
    QueueCapacity capacity;  // guarded by mutex
    mutable std::mutex mutex;
    std::condition_variable imageArrived;
    std::deque<QueuedImage> images;
    std::size_t bytesQueued = 0;
    std::uint64_t nextArrival = 0;
    std::uint64_t wakeups = 0;
};

}  // namespace standin
