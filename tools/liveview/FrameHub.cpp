// The live view's frame store.
#include "tools/liveview/FrameHub.h"

#include <algorithm>
#include <chrono>

#include "tools/liveview/JpegEncoder.h"

namespace liveview {

namespace {

// Frames enter through HubSink::Take, which wraps each one in a HubFrame for FrameHub::Publish to
// number, queue and announce to readers blocked in WaitNewer. Readers leave with a shared pointer,
// so a frame dropped from the queue lives on until its last holder lets go. JPEG and histogram are
// made on the thread that first asks, without the hub's mutex, so a slow encode does not hold up
// Publish.
constexpr unsigned kValues = 256;

}  // namespace

const std::vector<unsigned char>& HubFrame::Jpeg() const {
    // Callers arriving during the encode block until it ends. If EncodeJpeg throws, the flag stays
    // unset and the next call tries again.
    std::call_once(jpegOnce, [this] {
        const auto start = std::chrono::steady_clock::now();
        jpeg = EncodeJpeg(image.pixels.data(), image.width, image.height, image.bytesPerPixel);
        // Atomic because MeanEncodeMilliseconds reads it without going through jpegOnce, possibly
        // while this encode runs.
        encodeMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
    });
    return jpeg;
}

const Histogram& HubFrame::Histo() const {
    std::call_once(histogramOnce, [this] {
        const bool colour = image.bytesPerPixel == 4;
        const std::size_t channels = colour ? 3 : 1;
        Histogram h;
        h.bins.assign(channels, std::vector<std::uint64_t>(kValues, 0));
        const std::size_t count = std::size_t{image.width} * image.height;
        if (colour) {
            // Pixels are blue, green, red, unused; the channels are reported red first.
            std::uint64_t* red = h.bins[0].data();
            std::uint64_t* green = h.bins[1].data();
            std::uint64_t* blue = h.bins[2].data();
            const unsigned char* p = image.pixels.data();
            for (std::size_t i = 0; i < count; ++i, p += 4) {
                ++blue[p[0]];
                ++green[p[1]];
                ++red[p[2]];
                // Counts pixels, not channels: 255, 255, 10 adds one.
                h.saturated += (p[0] == 255 || p[1] == 255 || p[2] == 255) ? 1 : 0;
            }
        } else if (image.bytesPerPixel == 1) {
            std::uint64_t* grey = h.bins[0].data();
            const unsigned char* p = image.pixels.data();
            for (std::size_t i = 0; i < count; ++i) {
                ++grey[p[i]];
            }
            h.saturated = grey[255];
        }
        for (const std::vector<std::uint64_t>& bins : h.bins) {
            unsigned low = 0, high = 0;
            double sum = 0.0;
            bool any = false;
            for (unsigned v = 0; v < kValues; ++v) {
                if (!bins[v]) continue;
                // Values are visited in ascending order, so the first filled bin is the minimum
                // and the last one seen the maximum.
                if (!any) low = v;
                any = true;
                high = v;
                // The mean comes from the bins, not a second pass over the pixels: three pixels of
                // 10 and one of 20 give 50 / 4 = 12.5.
                sum += static_cast<double>(bins[v]) * v;
            }
            h.minimum.push_back(low);
            h.maximum.push_back(high);
            h.mean.push_back(count ? sum / static_cast<double>(count) : 0.0);
        }
        histogram = std::move(h);
    });
    return histogram;
}

std::vector<unsigned> HubFrame::PixelAt(unsigned x, unsigned y) const {
    if (x >= image.width || y >= image.height) return {};
    const unsigned char* p =
        image.pixels.data() + (std::size_t{y} * image.width + x) * image.bytesPerPixel;
    if (image.bytesPerPixel == 4) return {p[2], p[1], p[0]};
    if (image.bytesPerPixel == 1) return {p[0]};
    return {};
}

bool HubSink::Take(const standin::SharedFrame& frame) {
    hub.Publish(std::make_shared<HubFrame>(frame));
    return true;
}

void FrameHub::Publish(std::shared_ptr<HubFrame> frame) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Numbering and queueing share one lock, so the back of the queue holds the highest
        // number, which WaitNewer relies on.
        frame->number = nextNumber++;
        frames.push_back(std::move(frame));
        while (frames.size() > kept) frames.pop_front();
    }
    published.notify_all();
}

FramePtr FrameHub::Latest() const {
    std::lock_guard<std::mutex> lock(mutex);
    return frames.empty() ? nullptr : frames.back();
}

FramePtr FrameHub::FindLocked(std::uint64_t number) const {
    for (const FramePtr& frame : frames) {
        if (frame->number == number) return frame;
    }
    return nullptr;
}

FramePtr FrameHub::FindOrLatest(std::uint64_t number) const {
    std::lock_guard<std::mutex> lock(mutex);
    // Numbers start at 1, so 0 matches no frame and falls through to the newest.
    if (FramePtr frame = FindLocked(number)) return frame;
    return frames.empty() ? nullptr : frames.back();
}

double FrameHub::MeanEncodeMilliseconds() const {
    std::lock_guard<std::mutex> lock(mutex);
    double sum = 0.0;
    int count = 0;
    for (const FramePtr& frame : frames) {
        const double ms = frame->EncodeMilliseconds();
        // Frames not yet encoded report -1 and are left out: 4, 6 and -1 average to 5.
        if (ms >= 0.0) {
            sum += ms;
            ++count;
        }
    }
    return count ? sum / count : -1.0;
}

FramePtr FrameHub::Find(std::uint64_t number) const {
    std::lock_guard<std::mutex> lock(mutex);
    return FindLocked(number);
}

FramePtr FrameHub::WaitNewer(std::uint64_t after, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex);
    // Only the newest frame is tested, so a slow reader skips ahead: after 4, with 5 to 9 queued,
    // it gets 9 at once.
    const bool ready = published.wait_for(lock, timeout, [&] {
        return closed || (!frames.empty() && frames.back()->number > after);
    });
    if (!ready || closed) return nullptr;
    return frames.back();
}

void FrameHub::Close() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set under the mutex so a reader between testing the condition and going to sleep cannot
        // miss the wake-up.
        closed = true;
    }
    published.notify_all();
}

bool FrameHub::Closed() const {
    std::lock_guard<std::mutex> lock(mutex);
    return closed;
}

}  // namespace liveview
