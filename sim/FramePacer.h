// When the free-running sensor finishes each frame, and which frame a snapshot gets.
#pragma once

#include <chrono>
#include <cstdint>

namespace brcamsim {

class FramePacer {
public:
    using Clock = std::chrono::steady_clock;

    struct Frame {
        uint64_t index;
        Clock::time_point due;
    };

    FramePacer(Clock::time_point start, double periodSeconds);

    // Keeps the frame numbering; the next frame completes one new period after `now`.
    void ChangePeriod(Clock::time_point now, double periodSeconds);
    // The first frame completing after `now` that has not been delivered yet.
    Frame Next(Clock::time_point now) const;
    // Back to back: the frame after the last delivered one, available at once.
    Frame NextUnpaced(Clock::time_point now) const;
    void Delivered(uint64_t index);
    uint64_t LastDelivered() const { return lastDelivered_; }

private:
    uint64_t FramesCompleted(Clock::time_point now) const;

    Clock::time_point epoch_;
    Clock::duration period_;
    uint64_t baseIndex_ = 0;  // frames completed at epoch_
    uint64_t lastDelivered_ = 0;
};

}  // namespace brcamsim
