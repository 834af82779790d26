// How large a live run's image queue is: what was asked for, or by default enough frames for a
// few seconds at the camera's rate within a share of the machine's memory; and whether the file
// keeps pace with the camera, judged from the first frames written.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "tools/standin_host/ImageQueue.h"

namespace brcam {

// The queue holds this many seconds of frames by default.
constexpr double kQueueSeconds = 4.0;
// The default queue never holds fewer frames than this.
constexpr std::size_t kSmallestDefaultQueue = 64;
// The default queue uses at most this share of the machine's memory.
constexpr double kQueueMemoryShare = 0.25;

struct QueuePlan {
    standin::QueueCapacity capacity;
    double framesPerSecond = 0;   // the camera's rate the plan is for; 0 when unknown
    bool asked = false;           // --queue-frames or --queue-mib gave the size
    bool cappedByMemory = false;  // the default was cut to the memory share
    std::uint64_t memoryCap = 0;  // bytes

    // Seconds of frames the queue holds at the camera's rate; 0 when the rate is unknown.
    double Seconds() const;
    // "4.0 s at 40.0 frames per second, default (at most a quarter of 23.4 GiB)" and the like.
    std::string Describe() const;
};

// `frameBytes` is what one queued frame takes (pixels and tag text); `frames`/`bytes` what the
// command line asked for (a figure not asked for keeps the host's usual 64 frames or 512 MiB);
// `count` the run's frame count (0: none), which the default never exceeds. Runs on the
// command's thread.
QueuePlan PlanQueue(double framesPerSecond, std::size_t frameBytes,
                    std::optional<std::size_t> frames, std::optional<std::size_t> bytes,
                    std::uint64_t count, std::uint64_t memoryBytes);

// The machine's physical memory in bytes; 0 when unknown.
std::uint64_t PhysicalMemory();

// Times the file's writes of the first frames of a run and tells, once, whether the file can
// keep pace with the camera. Runs on the live consumer thread; locks nothing.
class PaceCheck {
public:
    explicit PaceCheck(const QueuePlan& plan) : plan(plan) {}
    // Adds one write's time. Returns the warning to show, once, when the writes of the first
    // frames are slower than the camera; "" otherwise.
    std::string Written(std::chrono::steady_clock::duration took, const std::string& file);

private:
    static constexpr int kFramesJudged = 8;  // after the first, which opens the file's parts
    QueuePlan plan;
    int seen = 0;
    std::chrono::steady_clock::duration total{};
    bool judged = false;
};

}  // namespace brcam
