// The host's bounded image queue: live frames wait here, their tags still as the device sent
// them, between the device and the acquisition that reads them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "tools/standin_host/Frame.h"

namespace standin {

struct QueueCapacity {
    std::size_t frames = 64;
    std::size_t bytes = std::size_t{512} << 20;
};

// Copies `size` bytes of a frame's pixels into `buffer`, which then holds exactly them. A large
// frame going into a reused buffer is copied with streaming stores that bypass the processor's
// caches: the consumer reads the frame on another processor, and an ordinary copy would first
// pull the buffer's old lines back into the camera's cache, out of the consumer's. Any thread;
// locks nothing.
void CopyIntoQueueBuffer(std::vector<unsigned char>& buffer, const unsigned char* pixels,
                         std::size_t size);

class ImageQueue {
public:
    explicit ImageQueue(QueueCapacity capacity = {});

    // Takes the image when it fits in both capacities; false when the queue is full.
    // An empty queue always takes one image, so an image larger than the byte capacity
    // still gets through instead of being refused forever.
    bool TryPush(Frame image);
    // Waits at most `timeout` for an image, or until WakeWaiters, or until the run has ended
    // (then it returns at once when the queue is empty).
    std::optional<Frame> Pop(std::chrono::milliseconds timeout);
    // Pop calls waiting now return at once, with nothing when the queue is empty.
    void WakeWaiters();
    // The run that fills the queue is over: every Pop on an empty queue returns at once, until
    // Reopen. Both any thread.
    void MarkEnded();
    void Reopen();
    bool Ended() const;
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
    std::deque<Frame> images;
    std::size_t bytesQueued = 0;
    std::uint64_t wakeups = 0;
    bool ended = false;
};

}  // namespace standin
