// The acquisition object against the fake module: counts, time limits, stalls, the reasons a run
// ends with the camera's own text, sinks, gaps in the image numbers, and the property values
// stamped on frames when a write comes during the run. Also run under the thread sanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tools/standin_host/Acquisition.h"
#include "tools/standin_host/HostedCamera.h"
#include "tools/standin_host/Module.h"
#include "tools/standin_host/StandinHost.h"

namespace {

using namespace std::chrono_literals;
using standin::Acquisition;
using standin::AcquisitionCounts;
using standin::AcquisitionSettings;
using standin::EndReason;
using standin::Frame;

// Runs an Acquisition against a camera from the fake module and checks the frames it hands out,
// the reason and message it ends with, and its counts. The fixture builds module, host, camera and
// run. A test then writes camera properties that steer the fake, attaches any sinks, calls Start,
// and pulls with Next until Ended turns true. End and the final Counts are read only after that,
// because the end of a run shows up through the pulling. Two tests use a tiny host queue to force
// overflow, and the last one pulls, writes and reads from separate threads.
class AcquisitionTest : public ::testing::Test {
protected:
    // The log sink is set before the camera is built, so the setting already holds for anything
    // logged while the camera is being created.
    AcquisitionTest() : module(standin::Module::Load(FAKE_MODULE)) {
        host.SetLogSink(nullptr);
        camera = std::make_unique<standin::HostedCamera>(*module, host, "FakeCam", "Cam1");
        run = std::make_unique<Acquisition>(*camera, host);
    }

    // Pulls every frame until the run ends.
    std::vector<Frame> Drain(std::chrono::milliseconds each = 5s) {
        // An empty result from Next may be just a timeout, so the loop tests Ended and not the
        // result. `each` limits one wait, not the whole drain: a run that nothing ends would keep
        // this looping forever.
        std::vector<Frame> frames;
        while (!run->Ended()) {
            if (std::optional<Frame> frame = run->Next(each)) frames.push_back(std::move(*frame));
        }
        return frames;
    }

    // Holds for runs without a file sink, where a frame taken from the camera is either received
    // through Next, lost, or not written. Tests with a file sink put `written` in the place of
    // `received`.
    static void ExpectEveryFrameAccountedFor(const AcquisitionCounts& counts) {
        EXPECT_EQ(counts.taken, counts.received + counts.lost + counts.notWritten)
            << "received " << counts.received << ", lost " << counts.lost << ", not written "
            << counts.notWritten;
    }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // run goes before the camera and host it was given, and the module outlives the camera made
    // from it.
    std::unique_ptr<standin::Module> module;
    standin::StandinHost host;
    std::unique_ptr<standin::HostedCamera> camera;
    std::unique_ptr<Acquisition> run;
};

TEST_F(AcquisitionTest, ACountedRunHandsOutEveryFrameInOrderAndEndsAtOnce) {
    AcquisitionSettings settings;
    settings.count = 50;
    run->Start(settings);
    std::vector<Frame> frames;
    while (frames.size() < 50) {
        if (std::optional<Frame> frame = run->Next(5s)) frames.push_back(std::move(*frame));
        // Even with the 50th frame in hand the run has not ended; it takes one more Next, which
        // finds nothing, to bring the end about.
        ASSERT_FALSE(run->Ended()) << frames.size();
    }
    // The end is seen without waiting out the timeout.
    const auto before = std::chrono::steady_clock::now();
    // The 30 s timeout is deliberately longer than the 20 s limit checked next, so a Next that
    // waited out its timeout would fail the test.
    EXPECT_FALSE(run->Next(30s));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 20s);
    ASSERT_TRUE(run->Ended());

    for (long i = 0; i < 50; ++i) {
        const Frame& frame = frames[static_cast<std::size_t>(i)];
        EXPECT_EQ(frame.number, i);
        EXPECT_EQ(frame.Tag("Camera"), "Cam1");
        EXPECT_DOUBLE_EQ(frame.elapsedMs, 0.0);
        EXPECT_EQ(frame.width, 8u);
        EXPECT_EQ(frame.pixels.size(), 32u);
        // The value wraps at a byte: frame 36 gives 253, frame 37 gives 260 - 256 = 4. A frame
        // that shared its pixels with a later one would show the wrong value here.
        EXPECT_EQ(frame.pixels[1], static_cast<unsigned char>(i * 7 + 1));
        EXPECT_DOUBLE_EQ(frame.ExposureMs(), 10.0);
    }
    const AcquisitionCounts counts = run->Counts();
    EXPECT_EQ(counts.taken, 50u);
    EXPECT_EQ(counts.received, 50u);
    EXPECT_EQ(counts.lost, 0u);
    EXPECT_EQ(counts.missingNumbers, 0u);
    ExpectEveryFrameAccountedFor(counts);
    EXPECT_EQ(run->End().reason, EndReason::Completed);
    EXPECT_FALSE(run->End().Failed());
    EXPECT_FALSE(camera->SequenceRunning());
}

TEST_F(AcquisitionTest, ATimedRunStopsTheCameraWhenItsTimeIsUp) {
    camera->Write("FrameGap-us", "1000");
    AcquisitionSettings settings;
    settings.seconds = 0.2;
    run->Start(settings);
    const std::vector<Frame> frames = Drain();
    EXPECT_FALSE(frames.empty());
    EXPECT_EQ(run->End().reason, EndReason::TimeUp);
    // Only a lower bound is checked, since the stop may take effect some time after the 0.2 s are
    // up.
    EXPECT_GE(run->Counts().seconds, 0.2);
    ExpectEveryFrameAccountedFor(run->Counts());
    EXPECT_FALSE(camera->SequenceRunning());
}

TEST_F(AcquisitionTest, AStalledCameraIsStoppedWithTheStallRuleInTheMessage) {
    camera->Write("StallAfter", "3");
    AcquisitionSettings settings;
    settings.count = 100;
    settings.stallTimeout = 50ms;
    run->Start(settings);
    // The fake's exposure is 10 ms: three of them on top of the timeout.
    EXPECT_EQ(run->StallTime(), 80ms);
    // Drain waits up to 5 s in each Next, far longer than the 80 ms stall time, so it is the stall
    // rule that has to end this run.
    EXPECT_EQ(Drain().size(), 3u);
    const standin::RunEnd end = run->End();
    EXPECT_EQ(end.reason, EndReason::Stalled);
    EXPECT_TRUE(end.Failed());
    EXPECT_EQ(end.message,
              "no frame arrived for 0.08 s (the stall timeout of 0.05 s plus three exposures); "
              "the run was stopped");
    EXPECT_FALSE(camera->SequenceRunning());
}

TEST_F(AcquisitionTest, TheStallTimeFollowsAnExposureWrittenDuringTheRun) {
    run->Start({});
    // The default timeout is 10000 ms, so 10000 + 3 × 10 = 10030 at first, and 10000 + 3 × 100 =
    // 10300 once the exposure is 100 ms.
    EXPECT_EQ(run->StallTime(), 10030ms);
    camera->Write("Exposure (msec)", "100");
    run->Next(1s);
    EXPECT_EQ(run->StallTime(), 10300ms);
    run->Close();
}

TEST_F(AcquisitionTest, ACameraThatFailsMidWayIsReportedWithWhatItLoggedAndNoSnap) {
    camera->Write("FailAfter", "5");
    AcquisitionSettings settings;
    settings.count = 100;
    run->Start(settings);
    EXPECT_EQ(Drain().size(), 5u);
    const standin::RunEnd end = run->End();
    EXPECT_EQ(end.reason, EndReason::CameraFailed);
    // The two fives differ in meaning: five frames came, numbered 0 to 4, and the one that failed
    // is number 5. "of 100" comes from the requested count; the continuous run in the next test
    // has none and its message leaves that part out.
    EXPECT_EQ(end.message,
              "the camera ended the run by itself after 5 of 100 frames; it logged: frame 5 "
              "could not be read");
    // Nothing was asked of the camera to learn why: no exposure over the last image.
    EXPECT_EQ(camera->Read("Snaps"), "0");
    ExpectEveryFrameAccountedFor(run->Counts());
}

TEST_F(AcquisitionTest, AContinuousRunThatTheCameraEndsIsAFailureToo) {
    camera->Write("FailAfter", "2");
    run->Start({});
    EXPECT_EQ(Drain().size(), 2u);
    EXPECT_EQ(run->End().message,
              "the camera ended the run by itself after 2 frames; it logged: frame 2 could not "
              "be read");
    EXPECT_EQ(camera->Read("Snaps"), "0");
}

TEST_F(AcquisitionTest, AStartTheCameraRefusesThrowsItsTextAndLeavesNoRun) {
    AcquisitionSettings settings;
    // The count is large so that the first run is still going when the second one tries to start.
    settings.count = 1000000;
    camera->Write("StallAfter", "0");
    run->Start(settings);
    Acquisition second(*camera, host);
    try {
        second.Start(settings);
        FAIL() << "a second run started";
    } catch (const standin::HostError& e) {
        EXPECT_EQ(e.Code(), 30);
        EXPECT_EQ(std::string(e.what()),
                  "cannot start the live acquisition: Camera is busy acquiring images. (code 30)");
    }
    EXPECT_FALSE(second.Running());
    EXPECT_THROW(run->Start(settings), standin::HostError);  // this object's run still goes
    run->Close();
    EXPECT_EQ(run->End().reason, EndReason::Stopped);
}

// Records what it takes; fails or finishes on request.
class RecordingSink : public standin::FrameSink {
public:
    // Zero for either argument switches that behaviour off, so a sink made without arguments takes
    // every frame.
    explicit RecordingSink(std::size_t failAt = 0, std::size_t doneAt = 0)
        : failAt(failAt), doneAt(doneAt) {}
    // Both limits count frames from 1. With failAt 4 the throw comes while three numbers are
    // stored and before the fourth is added, leaving 0, 1, 2. With doneAt 2 the second frame is
    // stored first and then false is returned.
    bool Take(const standin::SharedFrame& frame) override {
        if (failAt && numbers.size() + 1 == failAt) throw std::runtime_error("disk full");
        numbers.push_back(frame->number);
        return !(doneAt && numbers.size() == doneAt);
    }
    // Not guarded by a lock, so tests read it only once the run is over.
    std::vector<long> numbers;

private:
    std::size_t failAt;
    std::size_t doneAt;
};

TEST_F(AcquisitionTest, SinksTakeEveryFrameAndAFailedFileStopsTheRun) {
    camera->Write("FrameGap-us", "2000");
    auto file = std::make_shared<RecordingSink>(/*failAt=*/4);
    auto viewer = std::make_shared<RecordingSink>(0, /*doneAt=*/2);
    // The sinks are shared with the run, which lets the test read their numbers afterwards.
    // Returning false merely detaches the viewer, while the exception from the file sink ends the
    // whole run.
    run->Attach(file, standin::SinkRole::File);
    run->Attach(viewer, standin::SinkRole::Viewer);
    AcquisitionSettings settings;
    settings.count = 1000;
    run->Start(settings);
    const std::vector<Frame> frames = Drain();
    EXPECT_EQ(file->numbers, (std::vector<long>{0, 1, 2}));
    EXPECT_EQ(viewer->numbers, (std::vector<long>{0, 1}));  // done after two, then detached
    const standin::RunEnd end = run->End();
    EXPECT_EQ(end.reason, EndReason::SinkFailed);
    EXPECT_EQ(end.message, "writing stopped the run: disk full");
    EXPECT_EQ(run->SinkError(), "disk full");
    const AcquisitionCounts counts = run->Counts();
    EXPECT_EQ(counts.written, 3u);
    EXPECT_EQ(counts.received, frames.size());
    // With a file sink the balance is struck on what was written. The fourth frame, whose Take
    // threw, was taken but not written, which is why notWritten must be above zero.
    EXPECT_EQ(counts.taken, counts.written + counts.lost + counts.notWritten);
    EXPECT_GT(counts.notWritten, 0u);
    EXPECT_LT(counts.taken, 1000u);
}

TEST_F(AcquisitionTest, CloseStopsDiscardsWhatIsQueuedAndAccountsForIt) {
    run->Start({});
    // Makes sure the run is really delivering before it is closed.
    ASSERT_TRUE(run->Next(5s));
    run->Close();
    EXPECT_TRUE(run->Ended());
    EXPECT_EQ(run->End().reason, EndReason::Stopped);
    EXPECT_FALSE(run->Next(0ms));
    ExpectEveryFrameAccountedFor(run->Counts());
    EXPECT_FALSE(camera->SequenceRunning());
    run->Close();  // again: nothing happens
}

TEST_F(AcquisitionTest, MalformedTagsAreCountedAndTheFrameStillComes) {
    camera->Write("BadTags", "1");
    AcquisitionSettings settings;
    settings.count = 3;
    run->Start(settings);
    const std::vector<Frame> frames = Drain();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_TRUE(frames[0].malformedTags);
    // When the tags cannot be parsed the number is -1, but the raw text stays on the frame for
    // inspection.
    EXPECT_EQ(frames[0].number, -1);
    EXPECT_EQ(frames[0].serializedTags, "4s\nCamera\n");
    EXPECT_EQ(run->Counts().malformedTags, 3u);
}

TEST_F(AcquisitionTest, AWriteDuringTheRunIsStampedOnTheFramesAfterIt) {
    camera->Write("FrameGap-us", "500");
    run->Start({});
    std::vector<Frame> frames;
    while (frames.size() < 5) {
        if (std::optional<Frame> frame = run->Next(5s)) frames.push_back(std::move(*frame));
    }
    camera->Write("Exposure (msec)", "20");
    // Frames taken while the write was under way may carry either exposure, so the counter is read
    // after Write returns. If it says 12, the loop pulls until it has 17 frames, and the last of
    // them must have been taken after the write.
    const std::uint64_t takenBeforeTheWriteReturned = run->Counts().taken;
    while (frames.size() < takenBeforeTheWriteReturned + 5) {
        if (std::optional<Frame> frame = run->Next(5s)) frames.push_back(std::move(*frame));
    }
    run->Close();
    // Frames up to the write carry 10 ms; once a frame carries 20 ms every later one does.
    for (std::size_t i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(frames[i].ExposureMs(), 10.0) << i;
    // Works as a latch: 10, 10, 20, 20 passes, while a 10 after the first 20 fails.
    bool changed = false;
    for (const Frame& frame : frames) {
        if (frame.ExposureMs() == 20.0) changed = true;
        EXPECT_DOUBLE_EQ(frame.ExposureMs(), changed ? 20.0 : 10.0) << frame.number;
        ASSERT_TRUE(frame.Property("Binning"));
        EXPECT_EQ(*frame.Property("Binning"), "1");
    }
    EXPECT_DOUBLE_EQ(frames.back().ExposureMs(), 20.0);
    EXPECT_EQ(host.CurrentPropertyStamp(), nullptr);  // stamping ends with the run
}

class TinyQueueAcquisitionTest : public AcquisitionTest {
protected:
    // Runs after the base constructor, so the host exists, and before any Start, so the whole run
    // sees the small queue.
    TinyQueueAcquisitionTest() { host.Queue().SetCapacity({2, 1 << 20}); }
};

TEST_F(TinyQueueAcquisitionTest, ASlowConsumerLosesFramesAndTheGapsAreTheLosses) {
    AcquisitionSettings settings;
    settings.count = 200;
    run->Start(settings);
    std::vector<long> numbers;
    while (!run->Ended()) {
        if (std::optional<Frame> frame = run->Next(5s)) {
            numbers.push_back(frame->number);
            // Slows the consumer below the camera's pace so that the queue of two overflows.
            std::this_thread::sleep_for(1ms);
        }
    }
    const AcquisitionCounts counts = run->Counts();
    EXPECT_GT(counts.queueFullEvents, 0u);
    EXPECT_GT(counts.lost, 0u);
    EXPECT_EQ(counts.received + counts.lost, 200u);
    // missingNumbers only sees gaps between received frames. Losses after the last received one
    // leave no gap and are added here: if the last number is 190, nine more frames were lost at
    // the tail.
    EXPECT_EQ(counts.missingNumbers + static_cast<std::uint64_t>(199 - numbers.back()),
              counts.lost);
    ASSERT_FALSE(counts.firstMissing.empty());
    EXPECT_LE(counts.firstMissing.size(), 10u);
    for (std::size_t i = 1; i < numbers.size(); ++i) EXPECT_LT(numbers[i - 1], numbers[i]);
    EXPECT_EQ(run->End().reason, EndReason::Completed);
}

TEST_F(TinyQueueAcquisitionTest, EndOnOverflowEndsTheRunAndSaysSo) {
    AcquisitionSettings settings;
    settings.count = 200;
    settings.endOnOverflow = true;
    run->Start(settings);
    while (!run->Ended()) {
        if (run->Next(5s)) std::this_thread::sleep_for(1ms);
    }
    const AcquisitionCounts counts = run->Counts();
    EXPECT_EQ(run->End().reason, EndReason::QueueOverflow);
    // rfind with position 0 can match only at the start, so this checks the beginning of the
    // message and leaves the figure after it open.
    EXPECT_EQ(run->End().message.rfind("the image queue was full and the run ended on overflow "
                                       "after ",
                                       0),
              0u)
        << run->End().message;
    // In this mode the full queue is not cleared, so the frames already in it still reach the
    // consumer and only the refused one is missing.
    EXPECT_EQ(counts.clears, 0u);
    EXPECT_EQ(counts.lost, 1u);  // the frame the full queue refused
    EXPECT_EQ(counts.received + 1, counts.taken);
}

// One thread pulls while others write, read the figures and finally stop the run.
TEST_F(AcquisitionTest, ConsumerWriterAndStopperMayRunAtOnce) {
    camera->Write("FrameGap-us", "200");
    auto file = std::make_shared<RecordingSink>();
    run->Attach(file, standin::SinkRole::File);
    run->Start({});
    // Tells the watcher when to finish; the consumer clears it after it has seen the run end.
    std::atomic<bool> pulling{true};
    std::thread consumer([&] {
        while (!run->Ended()) run->Next(50ms);
        pulling = false;
    });
    std::thread watcher([&] {
        while (pulling) {
            const AcquisitionCounts counts = run->Counts();
            // Holds only if Counts returns figures that belong together, even while frames are
            // arriving.
            EXPECT_LE(counts.received, counts.taken);
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 20; ++i) {
        camera->Write("Exposure (msec)", i % 2 ? "12" : "14");
        std::this_thread::sleep_for(1ms);
    }
    // The run has no count or time limit, so this Stop is what lets the consumer leave its loop.
    // The watcher in turn waits for the consumer, and the file's numbers are read after both
    // joins.
    run->Stop();
    consumer.join();
    watcher.join();
    EXPECT_EQ(run->End().reason, EndReason::Stopped);
    const AcquisitionCounts counts = run->Counts();
    EXPECT_EQ(counts.written, file->numbers.size());
    EXPECT_EQ(counts.taken, counts.written + counts.lost + counts.notWritten);
}

}  // namespace
