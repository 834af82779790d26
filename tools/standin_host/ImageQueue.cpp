// The bounded image queue.
#include "tools/standin_host/ImageQueue.h"

#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#define STANDIN_STREAMING_STORES 1
#endif

namespace standin {

namespace {

// From this size on a frame is copied with streaming stores: below it the frame fits in the
// caches and an ordinary copy hands it to the consumer faster.
constexpr std::size_t kStreamingCopyBytes = std::size_t{256} << 10;

#ifdef STANDIN_STREAMING_STORES
// Copies with 16-byte streaming stores to an aligned destination; the ends with memcpy.
void StreamCopy(unsigned char* to, const unsigned char* from, std::size_t size) {
    // The bytes still missing to the next 16-byte boundary: an address with remainder 5 gives a
    // head of 11, and the outer modulo turns the 16 of an aligned address into 0. _mm_stream_si128
    // faults on an unaligned destination, so these bytes go first by memcpy.
    std::size_t head = (16 - reinterpret_cast<std::uintptr_t>(to) % 16) % 16;
    if (head > size) head = size;
    std::memcpy(to, from, head);
    to += head;
    from += head;
    size -= head;
    // Only the destination is aligned by now, so the source is read with unaligned loads. The loop
    // leaves at most 63 bytes for the last memcpy.
    for (; size >= 64; size -= 64, to += 64, from += 64) {
        const auto* in = reinterpret_cast<const __m128i*>(from);
        auto* out = reinterpret_cast<__m128i*>(to);
        const __m128i a = _mm_loadu_si128(in);
        const __m128i b = _mm_loadu_si128(in + 1);
        const __m128i c = _mm_loadu_si128(in + 2);
        const __m128i d = _mm_loadu_si128(in + 3);
        _mm_stream_si128(out, a);
        _mm_stream_si128(out + 1, b);
        _mm_stream_si128(out + 2, c);
        _mm_stream_si128(out + 3, d);
    }
    _mm_sfence();  // the stores are visible before the frame is handed over
    std::memcpy(to, from, size);
}
#endif

}  // namespace

void CopyIntoQueueBuffer(std::vector<unsigned char>& buffer, const unsigned char* pixels,
                         std::size_t size) {
#ifdef STANDIN_STREAMING_STORES
    // A fresh buffer would be filled with zeros first: it takes the ordinary copy.
    if (size >= kStreamingCopyBytes && buffer.size() >= size) {
        // The buffer is at least this long here, so resize only shortens it: no reallocation, no
        // zero fill.
        buffer.resize(size);
        StreamCopy(buffer.data(), pixels, size);
        return;
    }
#endif
    buffer.assign(pixels, pixels + size);
}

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
        // Both limits are inclusive: with a capacity of 64 frames, the 64th is taken and the 65th
        // refused.
        const bool fits = images.size() < capacity.frames && bytesQueued + bytes <= capacity.bytes;
        if (!images.empty() && !fits) {
            return false;
        }
        // A frame capacity of 0 is the one case in which an empty queue refuses an image.
        if (images.empty() && capacity.frames == 0) {
            return false;
        }
        // The size was taken before the move below, which may leave `image` without its pixels.
        // Pop subtracts the same amount, so bytesQueued stays the sum over the waiting images.
        bytesQueued += bytes;
        images.push_back(std::move(image));
    }
    // Notified after the lock is released, so that the woken Pop does not run straight into a held
    // mutex.
    imageArrived.notify_one();
    return true;
}

std::optional<Frame> ImageQueue::Pop(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    // WakeWaiters raises a counter instead of setting a flag: each waiting Pop compares it with
    // its own snapshot, so one call releases them all, nothing has to be reset, and a Pop that
    // starts later is not affected.
    const std::uint64_t wakeupsBefore = wakeups;
    imageArrived.wait_for(lock, timeout,
                          [&] { return !images.empty() || ended || wakeups != wakeupsBefore; });
    // Decided by the queue and not by what ended the wait: images left after MarkEnded are still
    // handed out one by one before Pop returns nothing.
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
    // Reset together with the images, or TryPush would go on counting bytes that no longer wait.
    bytesQueued = 0;
    return discarded;
}

std::size_t ImageQueue::Size() const {
    std::lock_guard<std::mutex> lock(mutex);
    return images.size();
}

}  // namespace standin
