// The bounded image queue.
#include "tools/standin_host/ImageQueue.h"

#include <utility>

namespace standin {

// Frames enter at the back through TryPush and leave at the front through Pop, with a running byte
// total kept in step so that the limits can be tested without walking the queue. A full queue
// refuses the new frame rather than blocking the pusher or dropping an older one. One mutex guards
// the whole state, and the condition variable wakes readers for a new frame, a WakeWaiters call or
// the end of a run.
ImageQueue::ImageQueue(QueueCapacity capacity) : capacity(capacity) {}

QueueCapacity ImageQueue::Capacity() const {
    std::lock_guard<std::mutex> lock(mutex);
    return capacity;
}

void ImageQueue::SetCapacity(QueueCapacity newCapacity) {
    std::lock_guard<std::mutex> lock(mutex);
    capacity = newCapacity;
}

bool ImageQueue::TryPush(Frame image) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        const std::size_t bytes = image.Bytes();
        const bool fits = images.size() < capacity.frames && bytesQueued + bytes <= capacity.bytes;
        if (!images.empty() && !fits) {
            return false;
        }
        // A frame capacity of zero refuses even the first image, which the empty-queue exception
        // above would otherwise let in.
        if (images.empty() && capacity.frames == 0) {
            return false;
        }
        bytesQueued += bytes;
        images.push_back(std::move(image));
    }
    imageArrived.notify_one();
    return true;
}

std::optional<Frame> ImageQueue::Pop(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    // The wait compares the counter with its value on entry, so a WakeWaiters call releases the
    // Pops already waiting and leaves later ones to wait normally.
    const std::uint64_t wakeupsBefore = wakeups;
    imageArrived.wait_for(lock, timeout,
                          [&] { return !images.empty() || ended || wakeups != wakeupsBefore; });
    if (images.empty()) {
        return std::nullopt;
    }
    Frame image = std::move(images.front());
    images.pop_front();
    bytesQueued -= image.Bytes();
    return image;
}

void ImageQueue::WakeWaiters() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++wakeups;
    }
    imageArrived.notify_all();
}

void ImageQueue::MarkEnded() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        ended = true;
    }
    imageArrived.notify_all();
}

void ImageQueue::Reopen() {
    std::lock_guard<std::mutex> lock(mutex);
    ended = false;
}

bool ImageQueue::Ended() const {
    std::lock_guard<std::mutex> lock(mutex);
    return ended;
}

std::size_t ImageQueue::Clear() {
    std::lock_guard<std::mutex> lock(mutex);
    const std::size_t discarded = images.size();
    images.clear();
    bytesQueued = 0;
    return discarded;
}

std::size_t ImageQueue::Size() const {
    std::lock_guard<std::mutex> lock(mutex);
    return images.size();
}

}  // namespace standin
