// When the free-running sensor finishes each frame, and which frame a snapshot gets.
#include "sim/FramePacer.h"

#include <algorithm>

namespace brcamsim {
namespace {

FramePacer::Clock::duration ToDuration(double seconds) {
    const auto d = std::chrono::duration_cast<FramePacer::Clock::duration>(
        std::chrono::duration<double>(seconds));
    // At least one clock tick, because FramesCompleted divides by the period.
    return std::max(d, FramePacer::Clock::duration{1});
}

}  // namespace

FramePacer::FramePacer(Clock::time_point start, double periodSeconds)
    : epoch_(start), period_(ToDuration(periodSeconds)) {}

uint64_t FramePacer::FramesCompleted(Clock::time_point now) const {
    // A time before the epoch would give a negative count, which turns huge as unsigned.
    if (now <= epoch_) return baseIndex_;
    return baseIndex_ + static_cast<uint64_t>((now - epoch_) / period_);
}

void FramePacer::ChangePeriod(Clock::time_point now, double periodSeconds) {
    // Counts with the old epoch and period, so it must run before both change.
    baseIndex_ = std::max(FramesCompleted(now), lastDelivered_);
    epoch_ = now;
    period_ = ToDuration(periodSeconds);
}

FramePacer::Frame FramePacer::Next(Clock::time_point now) const {
    // With a 40 ms period from index 0, a call at 100 ms finds 2 frames complete and returns frame
    // 3, due at 120 ms; if 3 was already delivered, frame 4 at 160 ms.
    const uint64_t index = std::max(FramesCompleted(now), lastDelivered_) + 1;
    const auto ahead = static_cast<Clock::rep>(index - baseIndex_);
    return {index, epoch_ + period_ * ahead};
}

FramePacer::Frame FramePacer::NextUnpaced(Clock::time_point now) const {
    return {lastDelivered_ + 1, now};
}

void FramePacer::Delivered(uint64_t index) { lastDelivered_ = std::max(lastDelivered_, index); }

}  // namespace brcamsim
