// Live acquisition from the host's side.
#include "tools/standin_host/LiveAcquisition.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>

#include "tools/standin_host/HostError.h"

namespace standin {

namespace {

using Clock = std::chrono::steady_clock;

// Serves both loops: how long the consumer waits in one Pop, and how long RunLive waits between
// checks. A stop condition is therefore noticed about 50 ms late at worst, plus the time the
// progress callback takes.
constexpr std::chrono::milliseconds kPollInterval{50};
// Caps the list of numbers, not the count: with 25 gaps, missing reaches 25 while firstMissing
// holds the first 10.
constexpr std::size_t kMissingNumbersKept = 10;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes frames off the queue on its own thread, so that writing never holds up PushImage.
class ConsumerThread {
public:
    // The thread starts inside this constructor. Queue and consumer are held by reference, so both
    // must outlive this object.
    ConsumerThread(ImageQueue& queue, const FrameConsumer& consume)
        : queue(queue), consume(consume), thread([this] { Run(); }) {}

    // On an early exit the frames still queued are not wanted any more.
    ~ConsumerThread() {
        // Set before Finish, so that Run leaves at its next loop check instead of draining the
        // queue. After a normal Finish the thread is already joined and this changes nothing.
        abandoned = true;
        Finish();
    }

    // Consumes what is still queued, then ends the thread.
    void Finish() {
        // Run looks at this flag when a Pop comes back empty, which is why the backlog is consumed
        // first. The joinable test lets the destructor call Finish a second time.
        finishing = true;
        if (thread.joinable()) {
            thread.join();
        }
    }

    bool Failed() const { return failed; }
    std::uint64_t Consumed() const { return consumed; }

    // RunLive calls this after Finish, when the thread has ended and the figures no longer change.
    // The queue statistics, duration and stop flags are filled in by RunLive itself.
    void AddTo(LiveSummary& summary) {
        std::lock_guard<std::mutex> lock(mutex);
        summary.framesConsumed = consumed;
        summary.missingImageNumbers = missing;
        summary.firstMissing = firstMissing;
        summary.untaggedFrames = untagged;
        summary.consumerError = error;
        summary.framesNotConsumed = notConsumed;
    }

private:
    void Run() {
        while (!abandoned) {
            std::optional<QueuedImage> image = queue.Pop(kPollInterval);
            if (!image) {
                if (finishing) {
                    return;
                }
                continue;
            }
            if (failed) {
                ++notConsumed;  // keep draining so the camera is not held up by a dead consumer
                continue;
            }
            Handle(*image);
        }
    }

    void Handle(const QueuedImage& image) {
        // Declared outside the try block, so that a frame whose tags do not parse still reaches
        // the consumer, with default-constructed tags.
        ImageTags tags;
        try {
            tags = ImageTags::Parse(image.serializedTags);
            TrackImageNumber(tags);
        } catch (const TagParseError&) {
            std::lock_guard<std::mutex> lock(mutex);
            ++untagged;
        }
        // A consumer has to throw types derived from std::exception: anything else would leave the
        // thread function and end the process through std::terminate.
        try {
            consume(image, tags);
            ++consumed;
        } catch (const std::exception& e) {
            std::lock_guard<std::mutex> lock(mutex);
            error = e.what();
            ++notConsumed;
            // RunLive polls this through Failed() and stops the camera; until then Run goes on
            // popping frames and counts them as not consumed.
            failed = true;
        }
    }

    void TrackImageNumber(const ImageTags& tags) {
        const ImageTag* tag = tags.Find("ImageNumber");
        if (!tag) {
            return;
        }
        // Text that does not start with a number reads as 0, which is below expectedNumber once a
        // frame has been tracked and so changes nothing.
        const long number = std::strtol(tag->ValueText().c_str(), nullptr, 10);
        std::lock_guard<std::mutex> lock(mutex);
        // With expectedNumber 3 and a frame numbered 6, the numbers 3, 4 and 5 are counted missing
        // and 7 is expected next. A late 4 then adds no gap and does not move the expectation
        // back, but it stays counted as missing.
        for (long gap = expectedNumber; gap < number; ++gap) {
            ++missing;
            if (firstMissing.size() < kMissingNumbersKept) {
                firstMissing.push_back(gap);
            }
        }
        if (number >= expectedNumber) {
            expectedNumber = number + 1;
        }
    }

    ImageQueue& queue;
    const FrameConsumer& consume;
    std::atomic<bool> finishing{false};
    std::atomic<bool> abandoned{false};
    std::atomic<bool> failed{false};
    // Atomic because RunLive reads it for progress reports while the consumer thread is still
    // counting.
    std::atomic<std::uint64_t> consumed{0};
    std::atomic<std::uint64_t> notConsumed{0};
    std::mutex mutex;  // guards the bookkeeping below
    // Numbering is expected to begin at 0, so a run whose first frame carries 2 reports 0 and 1 as
    // missing.
    long expectedNumber = 0;
    std::uint64_t missing = 0;
    std::vector<long> firstMissing;
    std::uint64_t untagged = 0;
    std::string error;
    std::thread thread;  // last, so that it starts after everything it uses exists
};

}  // namespace

void StartLive(HostedCamera& camera, int count, bool endOnOverflow) {
    dev::Camera& device = camera.Device();
    int status = 0;
    // A negative count takes the same branches as 0.
    if (count > 0) {
        status = device.StartSequence(count, 0.0, endOnOverflow);
    } else if (endOnOverflow) {
        status = device.StartSequence(INT_MAX, 0.0, true);
    } else {
        status = device.StartContinuousSequence(0.0);
    }
    camera.Check(status, "cannot start the live acquisition");
}

// Counts frames offered, including lost ones, so this is the camera's rate and not the consumer's.
// A zero duration gives 0 instead of a division by zero.
double LiveSummary::FramesPerSecond() const {
    return seconds > 0.0 ? static_cast<double>(queue.FramesOffered()) / seconds : 0.0;
}

// 104857600 accepted bytes in 2 seconds are 100 MiB, so the result is 50.
double LiveSummary::MebibytesPerSecond() const {
    return seconds > 0.0 ? static_cast<double>(queue.bytesAccepted) / (1024.0 * 1024.0) / seconds
                         : 0.0;
}

LiveSummary RunLive(HostedCamera& camera, StandinHost& host, const LiveOptions& options,
                    const FrameConsumer& consume) {
    // Leftovers of an earlier run go before the consumer thread exists, or it would take them as
    // frames of this run.
    host.Queue().Clear();
    host.ResetStatistics();
    // Created before the camera starts, so frames are taken from the first one on. If StartLive
    // throws, the destructor ends the thread.
    ConsumerThread consumer(host.Queue(), consume);
    LiveSummary summary;

    const Clock::time_point started = Clock::now();
    StartLive(camera, options.count, options.endOnOverflow);

    Clock::time_point lastFrame = started;
    std::uint64_t lastOffered = 0;
    bool stopRequested = false;
    while (!host.WaitAcquisitionFinished(kPollInterval)) {
        const QueueStatistics now = host.Statistics();
        // Compares raw pushes, so a retry after a clear also counts as a sign of life and puts off
        // the stall.
        if (now.pushes != lastOffered) {
            lastOffered = now.pushes;
            lastFrame = Clock::now();
        }
        if (options.progress) {
            options.progress({now.FramesOffered(), consumer.Consumed(), SecondsSince(started)});
        }
        if (stopRequested) {
            continue;
        }
        const bool timeUp = options.count <= 0 && SecondsSince(started) >= options.seconds;
        summary.interrupted = options.interrupted && options.interrupted();
        summary.stalled = Clock::now() - lastFrame > options.stallTimeout;
        if (timeUp || summary.interrupted || summary.stalled || consumer.Failed()) {
            stopRequested = true;
            camera.Check(camera.Device().StopSequence(), "cannot stop the live acquisition");
            // The stall timeout also bounds the wait for the end notice. When it runs out, the
            // loop is left with the run unfinished and the check below throws.
            if (!host.WaitAcquisitionFinished(options.stallTimeout)) {
                break;
            }
        }
    }
    // Taken before the consumer drains its backlog, so a slow consumer does not lower the rates.
    summary.seconds = SecondsSince(started);
    if (!host.AcquisitionFinished()) {
        consumer.Finish();
        throw HostError("the camera did not report the end of the live acquisition within " +
                        std::to_string(options.stallTimeout.count() / 1000) + " s");
    }
    const std::uint64_t offered = host.Statistics().FramesOffered();
    // With a count of 100 and 60 frames offered, an end nobody asked for is early. Without a count
    // the run should last until a stop is requested, so an unrequested end is early whatever was
    // offered.
    summary.endedEarly = !stopRequested && (options.count <= 0 ||
                                            offered < static_cast<std::uint64_t>(options.count));
    // A run that reached its count leaves the driver's transfer on; stopping an idle
    // camera only ends that transfer.
    if (!stopRequested) {
        camera.Check(camera.Device().StopSequence(), "cannot stop the live acquisition");
    }
    // Has to come before AddTo and the last progress call, so that both report the frames drained
    // here.
    consumer.Finish();
    summary.queue = host.Statistics();
    consumer.AddTo(summary);
    if (options.progress) {
        options.progress({summary.queue.FramesOffered(), summary.framesConsumed, summary.seconds});
    }
    return summary;
}

}  // namespace standin
