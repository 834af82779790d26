// Live acquisition through the module: runs, their tags, stopping, a full host queue and faults.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sim/SimControl.h"
#include "tests/support/CameraSession.h"

namespace {

using brtest::CameraSession;
using brtest::CameraTest;
using namespace std::chrono_literals;

constexpr int kContinuous = 2147483647;
// The logs are compared as whole strings, so the trailing newline is part of the expected text.
// This line appears when StopSequence ends a run; a run that ends by itself logs only kExiting.
const std::string kInterrupted = "SeqAcquisition interrupted by the user\n";
const std::string kExiting = "Sequence thread exiting";

// The serialized tags of a live image of camera `label`.
std::string Tags(const std::string& label, const std::string& elapsed, int number,
                 const std::string& start) {
    // Each tag is five lines: "s", the name, "_", "1" and the value. The leading 4 matches the
    // four tags and has no line break before the first "s". Tests compare the whole string, so tag
    // order and number format matter, which is why both times are passed as finished text.
    return "4s\nCamera\n_\n1\n" + label + "\ns\nElapsedTime-ms\n_\n1\n" + elapsed +
           "\ns\nImageNumber\n_\n1\n" + std::to_string(number) + "\ns\nStartTime-ms\n_\n1\n" +
           start + "\n";
}

class LiveTest : public CameraTest {
protected:
    // A small, noise-free sensor keeps each frame cheap, so that runs are quick to stop.
    CameraSession& Live(const std::string& model = "mono") {
        // The camera is opened but not initialized, because the shrunken sensor must be in the
        // simulator before Initialize is called.
        CameraSession& s = Open(model, /*initialize=*/false);
        brcamsim::Model small = *brcamsim::FindModel(model);
        small.sensorWidth = 160;
        small.sensorHeight = 120;
        small.noise = false;
        // The checks here are EXPECT, not ASSERT: a fatal GoogleTest assertion returns without a
        // value and cannot be used in a function that returns a reference.
        EXPECT_TRUE(brcamsim::SetModel(small));
        EXPECT_EQ(s.Camera().Initialize(), 0);
        s.camera->AssignLabel("Cam1");
        return s;
    }
};

// Pairs the count given to StartSequence with the frames that must arrive. They differ at zero: a
// run of 0 still delivers one frame.
struct RunLength {
    int count;
    size_t frames;
};

// GoogleTest finds this overload through the argument's namespace and uses it to print the
// parameter readably in failure messages.
void PrintTo(const RunLength& run, std::ostream* os) { *os << "count " << run.count; }

class RunLengthTest : public LiveTest, public ::testing::WithParamInterface<RunLength> {};

TEST_P(RunLengthTest, DeliversTheFramesWithTheirTagsThenTellsTheHost) {
    CameraSession& s = Live();
    // The run starts at 1.5 s on the host's clock; every frame is delivered at 3.75 s.
    s.host.ScriptClock({DeviceTime{1, 500000}, DeviceTime{3, 750000}});

    ASSERT_EQ(s.Camera().StartSequence(GetParam().count, 0.0, false), 0);
    // Frames are pushed from the run's own thread, so the results are read only after the finished
    // notice; before it the image list could still grow.
    ASSERT_TRUE(s.host.WaitForFinished());

    std::vector<brtest::PushedImage> images = s.host.Images();
    ASSERT_EQ(images.size(), GetParam().frames);
    for (size_t i = 0; i < images.size(); ++i) {
        // The elapsed time is delivery minus start: 3.75 s - 1.5 s = 2.25 s, written "2250.00".
        // Image numbers count from 0 within the run.
        EXPECT_EQ(images[i].tags, Tags("Cam1", "2250.00", static_cast<int>(i), "1500.00"));
        EXPECT_EQ(images[i].width, s.Camera().ImageWidth());
        EXPECT_EQ(images[i].height, s.Camera().ImageHeight());
        EXPECT_EQ(images[i].bytesPerPixel, 1u);
        EXPECT_TRUE(images[i].flag);
    }
    EXPECT_FALSE(s.Camera().IsSequenceRunning());
    EXPECT_EQ(s.host.FinishedStatuses(), std::vector<int>{0});
    EXPECT_EQ(s.host.LastCaller(), s.device);
    EXPECT_EQ(s.host.Logs(), std::vector<std::string>{kExiting});
    EXPECT_EQ(s.host.PrepareCount(), 1u);
    EXPECT_EQ(brcamsim::JournalCount("StartTransfer"), 1u);
    // A run that ends by itself leaves the transfer to the host.
    EXPECT_EQ(brcamsim::JournalCount("StopTransfer"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Counts, RunLengthTest,
                         ::testing::Values(RunLength{0, 1}, RunLength{1, 1}, RunLength{3, 3}),
                         [](const auto& info) {
                             // Gives test names such as "count0". The suffix must be unique and
                             // made of letters, digits or underscores.
                             return "count" + std::to_string(info.param.count);
                         });

// One pair of clock readings and the two texts they must produce. The start text comes from the
// first reading alone, the elapsed text from the difference of both.
struct ClockCase {
    const char* name;
    DeviceTime start;
    DeviceTime delivery;
    const char* startText;
    const char* elapsedText;
};

void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name; }

class TimeTagTest : public LiveTest, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(TimeTagTest, MillisecondsWithTwoDecimals) {
    const ClockCase& c = GetParam();
    CameraSession& s = Live();
    // The order of the script matters: the first reading is taken as the start of the run, the
    // second as the delivery of its single frame.
    s.host.ScriptClock({c.start, c.delivery});
    ASSERT_EQ(s.Camera().StartSequence(1, 0.0, false), 0);
    ASSERT_TRUE(s.host.WaitForFinished());
    std::vector<brtest::PushedImage> images = s.host.Images();
    ASSERT_EQ(images.size(), 1u);
    // For "Rounded", 1 s and 234567 us are 1234.567 ms, written "1234.57". For
    // "RoundedUpToTheNextWhole", 999.999 ms carries over to "1000.00", and 1.004999 s - 0.999999 s
    // gives "5.00". "LateClock" starts at 2000000000000 ms, far beyond 32 bits, and must lose no
    // digits.
    EXPECT_EQ(images[0].tags, Tags("Cam1", c.elapsedText, 0, c.startText));
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, TimeTagTest,
    ::testing::Values(
        ClockCase{"ZeroTime", {0, 0}, {0, 0}, "0.00", "0.00"},
        ClockCase{"Rounded", {1, 234567}, {1, 234567}, "1234.57", "0.00"},
        ClockCase{"RoundedUpToTheNextWhole", {0, 999999}, {1, 4999}, "1000.00", "5.00"},
        // Within the same second a clock that stepped back gives a negative span.
        ClockCase{"ClockBackWithinTheSecond", {5, 300}, {5, 100}, "5000.30", "-0.20"},
        ClockCase{"ClockBackAcrossASecond", {5, 300}, {4, 900000}, "5000.30", "0.00"},
        ClockCase{
            "LateClock", {2000000000, 0}, {2000000001, 500000}, "2000000000000.00", "1500.00"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LiveTest, TheCameraTagCarriesAtMost1023CharactersOfTheLabel) {
    CameraSession& s = Live();
    // The label is 477 characters too long. It must be cut without failing the run, and the tags
    // after it must stay intact.
    s.camera->AssignLabel(std::string(1500, 'L').c_str());
    s.host.ScriptClock({DeviceTime{1, 500000}, DeviceTime{3, 750000}});
    ASSERT_EQ(s.Camera().StartSequence(1, 0.0, false), 0);
    ASSERT_TRUE(s.host.WaitForFinished());
    std::vector<brtest::PushedImage> images = s.host.Images();
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].tags, Tags(std::string(1023, 'L'), "2250.00", 0, "1500.00"));
}

// Frames follow each other at the driver's pace; the interval paces nothing.
TEST_F(LiveTest, TheIntervalDoesNotSlowTheRun) {
    CameraSession& s = Live();
    const auto start = std::chrono::steady_clock::now();
    // If the 1000 ms interval were honoured, the four gaps between five frames would take about 4
    // s, so the 3 s limit below tells the two behaviours apart.
    ASSERT_EQ(s.Camera().StartSequence(5, 1000.0, false), 0);
    ASSERT_TRUE(s.host.WaitForFinished());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(s.host.ImageCount(), 5u);
}

TEST_F(LiveTest, EachFrameCarriesTheDriversPixels) {
    CameraSession& s = Live("color");
    ASSERT_EQ(s.Camera().StartSequence(2, 0.0, false), 0);
    ASSERT_TRUE(s.host.WaitForFinished());
    std::vector<brtest::PushedImage> images = s.host.Images();
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[1].bytesPerPixel, 4u);
    // For this model the buffer is 160 x 120 pixels of 4 bytes, 76800 bytes, and the pushed image
    // must hold all of it.
    EXPECT_EQ(images[1].pixels.size(), static_cast<size_t>(s.Camera().ImageBufferSize()));
    // The last frame stays in the camera's image.
    const unsigned char* pixels = s.Camera().GetImagePixels();
    EXPECT_EQ(std::vector<unsigned char>(pixels, pixels + s.Camera().ImageBufferSize()),
              images[1].pixels);
    // Noise is switched off, yet the two frames must differ; this shows that the second push
    // carries a new frame and not the first one again.
    EXPECT_NE(images[0].pixels, images[1].pixels);
}

TEST_F(LiveTest, ElapsedTimeFollowsTheHostClockFromTheStart) {
    CameraSession& s = Live();
    // Puts the clock 7 s ahead, in microseconds, while it keeps running. Exact tag values cannot
    // be predicted then, so the test checks only a lower bound for the start and an elapsed time
    // that never decreases.
    s.host.OffsetRunningClock(7000000);
    ASSERT_EQ(s.Camera().StartSequence(3, 0.0, false), 0);
    ASSERT_TRUE(s.host.WaitForFinished());
    std::vector<brtest::PushedImage> images = s.host.Images();
    ASSERT_EQ(images.size(), 3u);
    // Starts below zero so that an elapsed time of 0.00 on the first frame passes.
    double previous = -1;
    for (const auto& image : images) {
        auto at = image.tags.find("ElapsedTime-ms\n_\n1\n");
        ASSERT_NE(at, std::string::npos);
        // 19 is the length of the text searched for, so the substring begins at the value; stod
        // stops at the line break after it. The start time below is read the same way with a
        // length of 17.
        double elapsed = std::stod(image.tags.substr(at + 19));
        EXPECT_GE(elapsed, previous);
        previous = elapsed;
    }
    auto at = images[0].tags.find("StartTime-ms\n_\n1\n");
    ASSERT_NE(at, std::string::npos);
    EXPECT_GE(std::stod(images[0].tags.substr(at + 17)), 7000.0);
}

TEST_F(LiveTest, StopByTheHostEndsTheRunBeforeReturning) {
    CameraSession& s = Live();
    ASSERT_EQ(s.Camera().StartContinuousSequence(0.0), 0);
    ASSERT_TRUE(s.host.WaitForImages(3));
    EXPECT_TRUE(s.Camera().IsSequenceRunning());

    EXPECT_EQ(s.Camera().StopSequence(), 0);
    // There is deliberately no wait here: StopSequence must return only once the run is over and
    // the host has been told.
    EXPECT_FALSE(s.Camera().IsSequenceRunning());
    EXPECT_EQ(s.host.FinishedStatuses(), std::vector<int>{0});
    EXPECT_EQ(s.host.Logs(), (std::vector<std::string>{kInterrupted, kExiting}));
    std::vector<std::string> events = s.host.Events();
    ASSERT_GE(events.size(), 3u);
    // Checks the closing order: both log lines come before the finished notice, and nothing
    // follows it. The size check above keeps end() - 3 inside the list.
    EXPECT_EQ(std::vector<std::string>(events.end() - 3, events.end()),
              (std::vector<std::string>{"Log:" + kInterrupted, "Log:" + kExiting, "Finished:0"}));
    EXPECT_EQ(brcamsim::JournalCount("StopTransfer"), 1u);
    size_t delivered = s.host.ImageCount();
    // Leaves time for a late push to show up; the count must not move after the stop.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(s.host.ImageCount(), delivered);
}

TEST_F(LiveTest, StopWhileAFrameIsInFlightDeliversThatFrameFirst) {
    CameraSession& s = Live();
    // Holds each snapshot for 300 ms, so that the stop below falls while the first frame is still
    // being taken.
    ASSERT_TRUE(brcamsim::SetCallDelay("TakeRawSnapshot", 300ms));
    ASSERT_EQ(s.Camera().StartContinuousSequence(0.0), 0);
    // The driver journals a call as it begins: the first frame is then on its way.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The deadline keeps the test from hanging if the run never asks for a frame; the assertion
    // after the loop then fails.
    while (brcamsim::JournalCount("TakeRawSnapshot") == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_EQ(brcamsim::JournalCount("TakeRawSnapshot"), 1u);
    EXPECT_EQ(s.Camera().StopSequence(), 0);
    // Every frame asked for has been delivered, and the host told, before the stop returned.
    EXPECT_GE(s.host.ImageCount(), 1u);
    // Equal counts mean that no snapshot was taken and then dropped because of the stop.
    EXPECT_EQ(s.host.ImageCount(), brcamsim::JournalCount("TakeRawSnapshot"));
    EXPECT_EQ(s.host.FinishedCount(), 1u);
}

TEST_F(LiveTest, StopWhileIdleOnlyStopsTheTransfer) {
    CameraSession& s = Live();
    // Stopping without a run succeeds and still reaches the driver, but the host gets no finished
    // notice because no run ended.
    EXPECT_EQ(s.Camera().StopSequence(), 0);
    EXPECT_EQ(brcamsim::JournalCount("StopTransfer"), 1u);
    EXPECT_EQ(s.host.FinishedCount(), 0u);
}

TEST_F(LiveTest, AStopTheDriverRefusesLeavesTheRunGoing) {
    CameraSession& s = Live();
    ASSERT_EQ(s.Camera().StartContinuousSequence(0.0), 0);
    // Only the next StopTransfer fails. The first stop therefore returns 10416 with the run still
    // going, and the second one reaches a working driver and ends it.
    ASSERT_TRUE(brcamsim::FailNext("StopTransfer", 1));
    EXPECT_EQ(s.Camera().StopSequence(), 10416);
    EXPECT_TRUE(s.Camera().IsSequenceRunning());
    EXPECT_EQ(s.Camera().StopSequence(), 0);
    EXPECT_FALSE(s.Camera().IsSequenceRunning());
}

// The host's scripted answers and what must follow from them. `pushes` counts refused pushes too:
// with {22, 0} the first of three frames is pushed twice, which makes 4.
struct QueueFullCase {
    const char* name;
    bool endOnOverflow;
    std::vector<int> pushResults;
    size_t pushes;
    size_t clears;
};

void PrintTo(const QueueFullCase& c, std::ostream* os) { *os << c.name; }

class QueueFullTest : public LiveTest, public ::testing::WithParamInterface<QueueFullCase> {};

TEST_P(QueueFullTest, FollowsTheRunsOverflowPolicy) {
    const QueueFullCase& c = GetParam();
    CameraSession& s = Live();
    s.host.QueuePushResults(c.pushResults);
    ASSERT_EQ(s.Camera().StartSequence(3, 0.0, c.endOnOverflow), 0);
    ASSERT_TRUE(s.host.WaitForFinished());
    EXPECT_EQ(s.host.ImageCount(), c.pushes);
    EXPECT_EQ(s.host.ClearCount(), c.clears);
    // A run cut short by a full queue still reports status 0, so the host cannot tell an overflow
    // from a normal end by the status.
    EXPECT_EQ(s.host.FinishedStatuses(), std::vector<int>{0});
    if (c.clears > 0) {
        // The frame pushed again after clearing carries the same tags.
        std::vector<brtest::PushedImage> images = s.host.Images();
        // Equal tags mean that the retry keeps the image number and the elapsed time of the first
        // attempt instead of reading the clock again.
        EXPECT_EQ(images[0].tags, images[1].tags);
        std::vector<std::string> events = s.host.Events();
        // Skips the one event recorded before the first push and compares the next three. In the
        // first case they are "Push:22", "Clear", "Push:0".
        EXPECT_EQ(std::vector<std::string>(events.begin() + 1, events.begin() + 4),
                  (std::vector<std::string>{"Push:22", "Clear",
                                            "Push:" + std::to_string(c.pushResults[1])}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Policies, QueueFullTest,
    ::testing::Values(
        // Cleared and pushed again; the run goes on to its three frames.
        QueueFullCase{"ClearedAndPushedAgain", false, {22, 0}, 4, 1},
        // The second push is final: still full ends the run after the first frame.
        QueueFullCase{"SecondPushIsFinal", false, {22, 22}, 2, 1},
        // Ending on overflow: no clearing, the run ends at once.
        QueueFullCase{"EndOnOverflow", true, {22}, 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LiveTest, AContinuousRunClearsAFullQueue) {
    CameraSession& s = Live();
    s.host.QueuePushResults({22, 0});
    ASSERT_EQ(s.Camera().StartContinuousSequence(1000.0), 0);
    // The refused push counts as well, so four pushes mean three different frames: the run went on
    // after the clearing.
    ASSERT_TRUE(s.host.WaitForImages(4));
    EXPECT_TRUE(s.Camera().IsSequenceRunning());
    EXPECT_EQ(s.Camera().StopSequence(), 0);
    EXPECT_EQ(s.host.ClearCount(), 1u);
}

TEST_F(LiveTest, AFailingSnapshotEndsTheRunAfterTheFramesDelivered) {
    CameraSession& s = Live();
    s.host.OnPush([&] {
        // The count already includes the push being handled. The failure is armed during the
        // second push and hits the third snapshot, so two of the ten frames arrive.
        if (s.host.ImageCount() == 2) brcamsim::FailNext("TakeRawSnapshot", 1);
    });
    ASSERT_EQ(s.Camera().StartSequence(10, 0.0, false), 0);
    ASSERT_TRUE(s.host.WaitForFinished());
    EXPECT_EQ(s.host.ImageCount(), 2u);
    EXPECT_EQ(s.host.FinishedStatuses(), std::vector<int>{0});
    EXPECT_FALSE(s.Camera().IsSequenceRunning());
}

TEST_F(LiveTest, AnExceptionFromTheHostEndsTheRunAndIsLogged) {
    CameraSession& s = Live();
    s.host.OnPush([] { throw std::runtime_error("host failure"); });
    ASSERT_EQ(s.Camera().StartContinuousSequence(0.0), 0);
    ASSERT_TRUE(s.host.WaitForFinished());
    EXPECT_EQ(s.host.ImageCount(), 1u);
    // On Windows the exception ends at the MSVC-ABI boundary and is thrown again on the module's
    // side (docs/windows.md), so the run ends the same way.
    EXPECT_EQ(s.host.Logs(),
              (std::vector<std::string>{"Exception in the thread function.", kExiting}));
    EXPECT_EQ(s.host.FinishedStatuses(), std::vector<int>{0});
    // The image lock was given back: a single frame still works.
    EXPECT_EQ(s.Camera().Snap(), 0);
}

// A host that throws while the camera starts a run, from its preparation or from its clock on
// the starting thread: the start is given up with 1 and the exception does not leave the
// camera; nothing runs, and the next start works.
class ThrowingStartTest : public LiveTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ThrowingStartTest, GivesTheStartUpAndTheNextStartWorks) {
    CameraSession& s = Live();
    std::atomic<bool> throwing{true};
    auto fail = [&] {
        if (throwing) throw std::runtime_error("host failure");
    };
    if (std::string(GetParam()) == "PrepareForAcquisition") {
        s.host.OnPrepare(fail);
    } else {
        s.host.OnClock(fail);
    }
    EXPECT_EQ(s.Camera().StartSequence(2, 0.0, false), 1);
    EXPECT_FALSE(s.Camera().IsSequenceRunning());
    EXPECT_EQ(s.host.FinishedCount(), 0u);
    throwing = false;
    ASSERT_EQ(s.Camera().StartSequence(2, 0.0, false), 0);
    ASSERT_TRUE(s.host.WaitForFinished());
    EXPECT_EQ(s.host.ImageCount(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Callbacks, ThrowingStartTest,
                         ::testing::Values("PrepareForAcquisition", "CurrentTime"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(LiveTest, StartingWhileRunningIsRefusedAndLeavesTheRunAlone) {
    CameraSession& s = Live();
    ASSERT_EQ(s.Camera().StartContinuousSequence(0.0), 0);
    // The refusal, status 30, must come before any side effect: the prepare and StartTransfer
    // counts below still show only the first start.
    EXPECT_EQ(s.Camera().StartSequence(5, 0.0, true), 30);
    EXPECT_EQ(s.Camera().StartContinuousSequence(0.0), 30);
    EXPECT_TRUE(s.Camera().IsSequenceRunning());
    EXPECT_EQ(s.host.PrepareCount(), 1u);
    EXPECT_EQ(brcamsim::JournalCount("StartTransfer"), 1u);
    EXPECT_EQ(s.Camera().StopSequence(), 0);
    EXPECT_EQ(s.host.FinishedCount(), 1u);
}

TEST_F(LiveTest, AHostThatRefusesToPrepareGetsItsStatusBack) {
    CameraSession& s = Live();
    // The host is asked before the driver: its status is returned unchanged and StartTransfer is
    // never called.
    s.host.SetPrepareResult(17);
    EXPECT_EQ(s.Camera().StartSequence(3, 0.0, false), 17);
    EXPECT_FALSE(s.Camera().IsSequenceRunning());
    EXPECT_EQ(brcamsim::JournalCount("StartTransfer"), 0u);
}

TEST_F(LiveTest, ATransferTheDriverCannotStartLaunchesNothing) {
    CameraSession& s = Live();
    ASSERT_TRUE(brcamsim::FailNext("StartTransfer", 1));
    EXPECT_EQ(s.Camera().StartSequence(3, 0.0, false), 10415);
    // The host was asked to prepare, and is not told anything more.
    EXPECT_EQ(s.host.PrepareCount(), 1u);
    EXPECT_FALSE(s.Camera().IsSequenceRunning());
    // Gives a thread launched by mistake time to push a frame or send a notice before the counts
    // are checked.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(s.host.ImageCount(), 0u);
    EXPECT_EQ(s.host.FinishedCount(), 0u);
}

// With "ReadoutTime" 0 a live frame never waits, also on a host clock that runs back within the
// second: every reading is 100 microseconds before the one before. A frame reads the clock for
// its start and for its tags; a readout wait would poll it until its deadline.
TEST_F(LiveTest, WithoutReadoutTimeAFrameDoesNotWaitForAClockThatRunsBack) {
    CameraSession& s = Live();
    s.host.UseManualClock(DeviceTime{10, 900000});
    s.host.OnClock([&] { s.host.Advance(-100); });
    ASSERT_EQ(s.Camera().StartSequence(3, 0.0, false), 0);
    ASSERT_TRUE(s.host.WaitForFinished());
    s.host.OnClock(nullptr);
    const std::vector<brtest::PushedImage> images = s.host.Images();
    ASSERT_EQ(images.size(), 3u);
    for (const brtest::PushedImage& image : images) {
        EXPECT_NE(image.tags.find("\nElapsedTime-ms\n_\n1\n-0."), std::string::npos) << image.tags;
    }
    EXPECT_LE(s.host.ClockReads(), 10u);
}

TEST_F(LiveTest, TheHostMayStopTheRunFromItsPush) {
    CameraSession& s = Live();
    // Written on the run's thread and read by the test, hence atomic. The -1 shows whether the
    // callback ever reached the stop.
    std::atomic<int> stopStatus{-1};
    s.host.OnPush([&] {
        // This stop is called on the thread that it is meant to end, so it cannot wait for that
        // thread without deadlock. It must return 0 at once and let the run end after this push,
        // with no third frame.
        if (s.host.ImageCount() == 2) stopStatus = s.Camera().StopSequence();
    });
    ASSERT_EQ(s.Camera().StartContinuousSequence(0.0), 0);
    ASSERT_TRUE(s.host.WaitForFinished());
    EXPECT_EQ(stopStatus, 0);
    EXPECT_EQ(s.host.ImageCount(), 2u);
    EXPECT_EQ(s.host.Logs(), (std::vector<std::string>{kInterrupted, kExiting}));
    EXPECT_FALSE(s.Camera().IsSequenceRunning());
}

TEST_F(LiveTest, TheHostMayStopAndRestartFromItsFinishedNotice) {
    CameraSession& s = Live();
    std::atomic<int> stopStatus{-1};
    std::atomic<int> startStatus{-1};
    std::atomic<bool> runningWhenTold{true};
    std::atomic<bool> restarted{false};
    // Only the first notice restarts: the second run may end before the callback is cleared.
    s.host.OnFinished([&] {
        if (restarted.exchange(true)) return;
        runningWhenTold = s.Camera().IsSequenceRunning();
        stopStatus = s.Camera().StopSequence();
        startStatus = s.Camera().StartSequence(1, 0.0, false);
    });
    ASSERT_EQ(s.Camera().StartSequence(1, 0.0, false), 0);
    // Both notices have returned, the first one's callback with them: the second run, launched
    // from inside that callback, may end and tell the host before the callback has finished.
    ASSERT_TRUE(s.host.WaitForFinished(2));
    // The run is over by the time the host hears of it.
    EXPECT_FALSE(runningWhenTold);
    EXPECT_EQ(stopStatus, 0);
    // The ending run's own thread launches the next run, which delivers its frame.
    EXPECT_EQ(startStatus, 0);
    s.host.OnFinished(nullptr);
    EXPECT_EQ(s.host.ImageCount(), 2u);
    EXPECT_FALSE(s.Camera().IsSequenceRunning());
    ASSERT_EQ(s.Camera().StartSequence(1, 0.0, false), 0);
    ASSERT_TRUE(s.host.WaitForFinished(3));
}

TEST_F(LiveTest, DeletingTheCameraDuringAContinuousRunStopsItFirst) {
    CameraSession& s = Live();
    ASSERT_EQ(s.Camera().StartContinuousSequence(0.0), 0);
    ASSERT_TRUE(s.host.WaitForImages(2));
    // The camera is gone after this call; the checks that follow use only the host and the
    // simulator.
    s.Delete();
    EXPECT_EQ(s.host.FinishedCount(), 1u);
    EXPECT_EQ(brcamsim::OpenHandleCount(), 0u);
    size_t delivered = s.host.ImageCount();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(s.host.ImageCount(), delivered);
}

// While DeleteDevice ends a run, the camera still logs, with itself as the caller: a host that
// reads the caller's label from its Log gets it (on Windows through the camera's face).
TEST_F(LiveTest, TheHostMayReadTheCallersLabelFromItsLogDuringDelete) {
    CameraSession& s = Live();
    std::mutex labelsLock;
    std::vector<std::string> labels;
    ASSERT_EQ(s.Camera().StartContinuousSequence(0.0), 0);
    ASSERT_TRUE(s.host.WaitForImages(2));
    s.host.OnLog([&] {
        char text[1024] = {};
        static_cast<dev::Camera*>(s.host.LastCaller())->CopyLabel(text);
        std::lock_guard<std::mutex> guard(labelsLock);
        labels.emplace_back(text);
    });
    s.Delete();
    // The stop's line and the end's line.
    EXPECT_EQ(labels, (std::vector<std::string>{"Cam1", "Cam1"}));
}

TEST_F(LiveTest, ShutdownDuringARunStopsItBeforeClosing) {
    CameraSession& s = Live();
    ASSERT_EQ(s.Camera().StartContinuousSequence(0.0), 0);
    ASSERT_TRUE(s.host.WaitForImages(2));
    EXPECT_EQ(s.Camera().Shutdown(), 0);
    EXPECT_FALSE(s.Camera().IsSequenceRunning());
    EXPECT_EQ(s.host.FinishedCount(), 1u);
    std::vector<brcamsim::CallRecord> journal = brcamsim::Journal();
    ASSERT_FALSE(journal.empty());
    // CloseCamera must be the last driver call. A snapshot or StopTransfer after it would use a
    // closed handle.
    EXPECT_EQ(journal.back().operation, "CloseCamera");
    EXPECT_EQ(brcamsim::OpenHandleCount(), 0u);
}

TEST_F(LiveTest, SnapDuringARunTakesItsOwnFrame) {
    CameraSession& s = Live();
    ASSERT_EQ(s.Camera().StartContinuousSequence(0.0), 0);
    // Snap and the run share the camera's image, so each Snap has to get its turn between the
    // run's frames and succeed without ending the run.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(s.Camera().Snap(), 0);
    EXPECT_EQ(s.Camera().StopSequence(), 0);
}

// Region and binning would change the image under the frames being copied into it.
TEST_F(LiveTest, TheGeometryStaysPutWhileFramesArrive) {
    CameraSession& s = Live("color-roi");
    ASSERT_EQ(s.Camera().StartContinuousSequence(0.0), 0);
    ASSERT_TRUE(s.host.WaitForImages(1));
    EXPECT_EQ(s.Camera().SetRegion(8, 8, 64, 48), 30);
    EXPECT_EQ(s.Camera().SetBinningFactor(2), 30);
    EXPECT_EQ(s.Camera().ResetRegion(), 30);
    // Waits for two pushes beyond those already counted, so that the sizes checked below include
    // frames delivered after the refused changes.
    ASSERT_TRUE(s.host.WaitForImages(s.host.ImageCount() + 2));
    EXPECT_EQ(s.Camera().StopSequence(), 0);
    for (const auto& image : s.host.Images()) {
        EXPECT_EQ(image.width, 160u);
        EXPECT_EQ(image.height, 120u);
        EXPECT_EQ(image.pixels.size(), size_t{160} * 120 * 4);
    }
}

// The system hands the identity of a thread that has been waited for to the next thread it
// creates; a host thread made after a stopped run is still a host thread.
TEST_F(LiveTest, AHostThreadMadeAfterAStoppedRunMayStartTheNext) {
    CameraSession& s = Live();
    for (size_t run = 1; run <= 5; ++run) {
        ASSERT_EQ(s.Camera().StartContinuousSequence(0.0), 0) << run;
        // The stop waits for the run's thread, which frees its identity for reuse. If the camera
        // still took that identity for its own run's thread, the start from the new thread below
        // could be mishandled.
        ASSERT_EQ(s.Camera().StopSequence(), 0) << run;
        int status = -1;
        std::thread([&] { status = s.Camera().StartSequence(1, 0.0, false); }).join();
        ASSERT_EQ(status, 0) << run;
        // Each pass adds two notices, one for the stopped run and one for the single-frame run, so
        // pass 3 waits for 6 in total.
        ASSERT_TRUE(s.host.WaitForFinished(2 * run)) << run;
    }
}

TEST(LiveWithoutHost, TheRunEndsAfterItsFirstFrame) {
    CameraSession s("mono", /*attachHost=*/false);
    ASSERT_EQ(s.Camera().Initialize(), 0);
    ASSERT_EQ(s.Camera().StartContinuousSequence(0.0), 0);
    // Without a host there is no finished notice to wait for, so the test polls, for at least 5 s
    // before it gives up.
    for (int i = 0; i < 1000 && s.Camera().IsSequenceRunning(); ++i) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_FALSE(s.Camera().IsSequenceRunning());
    // With nobody to take the frame, the first push cannot succeed, so even a continuous run asks
    // the driver for just one snapshot.
    EXPECT_EQ(brcamsim::JournalCount("TakeRawSnapshot"), 1u);
}

TEST_F(LiveTest, HundredsOfStartsAndStopsEachEndTheirRun) {
    CameraSession& s = Live();
    // Keeps hundreds of runs from piling up pixel data that this test does not look at.
    s.host.KeepPixels(false);
    constexpr int kCycles = 300;
    for (int i = 0; i < kCycles; ++i) {
        ASSERT_EQ(s.Camera().StartContinuousSequence(0.0), 0) << i;
        // Yielding on every third pass varies how far the new thread gets before it is stopped, so
        // that stops meet runs at different stages.
        if (i % 3 == 0) std::this_thread::yield();
        ASSERT_EQ(s.Camera().StopSequence(), 0) << i;
        ASSERT_FALSE(s.Camera().IsSequenceRunning()) << i;
    }
    // One notice for each run, even for one stopped before its first frame.
    EXPECT_EQ(s.host.FinishedCount(), static_cast<size_t>(kCycles));
}

TEST_F(LiveTest, RunsThatEndByThemselvesCanBeRestartedAtOnce) {
    CameraSession& s = Live();
    s.host.KeepPixels(false);
    constexpr int kRuns = 200;
    for (int i = 0; i < kRuns; ++i) {
        // The previous run may have stopped running without having told the host yet. A start in
        // that gap must succeed, and the earlier notice must not be lost, which the wait for all
        // 200 checks.
        ASSERT_EQ(s.Camera().StartSequence(1, 0.0, false), 0) << i;
        while (s.Camera().IsSequenceRunning()) std::this_thread::yield();
    }
    ASSERT_TRUE(s.host.WaitForFinished(kRuns));
    EXPECT_EQ(s.host.ImageCount(), static_cast<size_t>(kRuns));
    std::vector<brtest::PushedImage> images = s.host.Images();
    // Each run numbers its images from 0 again; the line breaks around the 0 make sure that it is
    // the whole value.
    for (const auto& image : images)
        EXPECT_NE(image.tags.find("ImageNumber\n_\n1\n0\n"), std::string::npos);
}

}  // namespace
