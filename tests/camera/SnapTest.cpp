// Single frames through the module: Snap, the snap delay and readout waits, and their properties.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "sim/SimControl.h"
#include "tests/support/CameraSession.h"

namespace {

using brtest::CameraSession;
using brtest::CameraTest;
using namespace std::chrono_literals;

constexpr DeviceTime kClockStart{100, 0};

std::vector<unsigned char> CurrentPixels(dev::Camera& camera) {
    const unsigned char* pixels = camera.GetImagePixels();
    return std::vector<unsigned char>(pixels, pixels + camera.ImageBufferSize());
}

// The frame the simulated driver delivers first after opening, taken from the driver directly.
std::vector<unsigned char> FirstDriverFrame(const std::string& modelName) {
    brcamsim::Reset();
    brcamsim::SelectModel(modelName);
    brcamsim::SetPaced(false);
    brcamsim::SetSeed(1);
    BrCamHandle h = OpenCamera(0);
    EXPECT_NE(h, nullptr);
    uint16_t colorArray = 0;
    GetColorArray(h, &colorArray);
    SetPreviewPixelFormat(h, colorArray == 1 ? 1 : 8);
    uint32_t bytes = 0, width = 0, height = 0, pitch = 0;
    GetPreviewDataSize(h, &bytes, &width, &height, &pitch);
    std::vector<unsigned char> frame(size_t{width} * height * (colorArray == 1 ? 1 : 4));
    uint32_t delivered = 0, number = 0;
    EXPECT_NE(TakeRawSnapshot(h, frame.data(), static_cast<uint32_t>(frame.size()), &delivered,
                              &number, 1000),
              0);
    CloseCamera(h);
    return frame;
}

// Starts Snap on another thread and returns once it has read its start time from the host's
// clock; the test thread moves the clock meanwhile.
std::future<int> SnapInBackground(dev::Camera& camera, const brtest::RecordingHost& host) {
    const size_t readsBefore = host.ClockReads();
    std::future<int> snap = std::async(std::launch::async, [&camera] { return camera.Snap(); });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (host.ClockReads() == readsBefore && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    return snap;
}

// Moves a frozen clock far ahead when a test ends, so that a wait left running by a failed
// expectation ends too and the test does not hang on it.
struct ClockRelease {
    brtest::RecordingHost& host;
    ~ClockRelease() { host.SetTime(DeviceTime{2000000000, 0}); }
};

bool Finished(std::future<int>& f, std::chrono::milliseconds wait = 100ms) {
    return f.wait_for(wait) == std::future_status::ready;
}

class SnapBytesTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SnapBytesTest, CopiesTheDriversFrameUnchanged) {
    std::vector<unsigned char> expected = FirstDriverFrame(GetParam());
    CameraSession s(GetParam());
    ASSERT_EQ(s.Camera().Initialize(), 0);
    // Initialize asks the driver for no frame; the camera's first frame is the driver's first.
    ASSERT_EQ(s.Camera().Snap(), 0);
    EXPECT_EQ(CurrentPixels(s.Camera()), expected);
    EXPECT_EQ(brcamsim::JournalCount("TakeRawSnapshot"), 1u);
    auto call = brcamsim::LastCall("TakeRawSnapshot");
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(call->args.at(2).integer, static_cast<int64_t>(expected.size()));
    EXPECT_EQ(call->args.at(5).integer, 1000);
}

INSTANTIATE_TEST_SUITE_P(MonoAndColour, SnapBytesTest, ::testing::Values("mono", "color"),
                         [](const auto& info) { return std::string(info.param); });

TEST(SnapRefusal, BeforeInitializeAndAfterShutdownWithoutCallingTheDriver) {
    CameraSession s("mono");
    EXPECT_EQ(s.Camera().Snap(), 10417);
    ASSERT_EQ(s.Camera().Initialize(), 0);
    ASSERT_EQ(s.Camera().Shutdown(), 0);
    EXPECT_EQ(s.Camera().Snap(), 10417);
    EXPECT_EQ(brcamsim::JournalCount("TakeRawSnapshot"), 0u);
}

TEST_F(CameraTest, AFailedSnapshotKeepsThePreviousFrame) {
    CameraSession& s = Open("mono");
    ASSERT_EQ(s.Camera().Snap(), 0);
    std::vector<unsigned char> first = CurrentPixels(s.Camera());
    ASSERT_TRUE(brcamsim::FailNext("TakeRawSnapshot", 1));
    EXPECT_EQ(s.Camera().Snap(), 10417);
    EXPECT_EQ(CurrentPixels(s.Camera()), first);
}

TEST_F(CameraTest, SnapWaitsUntilTheHostClockPassesTheSnapDelay) {
    CameraSession& s = Open("mono");
    ASSERT_EQ(s.Write("SnapDelay (msec)", "250"), 0);
    EXPECT_EQ(s.Read("SnapDelay (msec)"), "250");
    s.host.UseManualClock(kClockStart);
    brcamsim::ClearJournal();

    std::future<int> snap = SnapInBackground(s.Camera(), s.host);
    ClockRelease release{s.host};
    EXPECT_FALSE(Finished(snap));
    s.host.Advance(250000);  // exactly the delay: still waiting
    EXPECT_FALSE(Finished(snap));
    EXPECT_EQ(brcamsim::JournalCount("TakeRawSnapshot"), 0u);
    s.host.Advance(1);
    ASSERT_TRUE(Finished(snap, 10s));
    EXPECT_EQ(snap.get(), 0);
    EXPECT_EQ(brcamsim::JournalCount("TakeRawSnapshot"), 1u);
}

TEST_F(CameraTest, SnapWithoutDelayWaitsForTheClockToMove) {
    CameraSession& s = Open("mono");
    s.host.UseManualClock(kClockStart);
    std::future<int> snap = SnapInBackground(s.Camera(), s.host);
    ClockRelease release{s.host};
    EXPECT_FALSE(Finished(snap));
    s.host.Advance(1);
    ASSERT_TRUE(Finished(snap, 10s));
    EXPECT_EQ(snap.get(), 0);
}

TEST_F(CameraTest, ANegativeSnapDelayDoesNotWait) {
    CameraSession& s = Open("mono");
    ASSERT_EQ(s.Write("SnapDelay (msec)", "-10"), 0);
    EXPECT_EQ(s.Read("SnapDelay (msec)"), "-10");
    s.host.UseManualClock(kClockStart);  // frozen
    std::future<int> snap = SnapInBackground(s.Camera(), s.host);
    ClockRelease release{s.host};
    ASSERT_TRUE(Finished(snap, 10s));
    EXPECT_EQ(snap.get(), 0);
}

// The delay in microseconds does not fit 32 bits; it must still be the long wait asked for.
// One hour is the longest delay the camera waits for; it is waited in full on the host's clock.
TEST_F(CameraTest, TheLongestSnapDelayIsWaitedInFull) {
    CameraSession& s = Open("mono");
    ASSERT_EQ(s.Write("SnapDelay (msec)", "3600000"), 0);
    s.host.UseManualClock(kClockStart);
    std::future<int> snap = SnapInBackground(s.Camera(), s.host);
    ClockRelease release{s.host};
    s.host.Advance(int64_t{3599} * 1000000);  // a little less than the delay
    EXPECT_FALSE(Finished(snap));
    s.host.Advance(1000001);
    ASSERT_TRUE(Finished(snap, 10s));
    EXPECT_EQ(snap.get(), 0);
}

TEST(SnapWithoutHost, EndsAlthoughThereIsNoClockToWaitOn) {
    CameraSession s("mono", /*attachHost=*/false);
    ASSERT_EQ(s.Camera().Initialize(), 0);
    for (const char* delay : {"0", "250"}) {
        ASSERT_EQ(s.Write("SnapDelay (msec)", delay), 0);
        std::future<int> snap = std::async(std::launch::async, [&] { return s.Camera().Snap(); });
        ClockRelease release{s.host};
        ASSERT_TRUE(Finished(snap, 10s)) << delay;
        EXPECT_EQ(snap.get(), 0);
    }
    ASSERT_EQ(s.Write("ReadoutTime", "5"), 0);
    auto pixels = std::async(std::launch::async, [&] { return s.Camera().GetImagePixels(); });
    ASSERT_EQ(pixels.wait_for(10s), std::future_status::ready);
    EXPECT_NE(pixels.get(), nullptr);
}

TEST_F(CameraTest, ReadoutTimeIsKeptInMillisecondsWithFourDecimals) {
    CameraSession& s = Open("color");
    ASSERT_EQ(s.Write("ReadoutTime", "1.5"), 0);
    EXPECT_EQ(s.Read("ReadoutTime"), "1.5000");
    ASSERT_EQ(s.Write("ReadoutTime", "-2.25"), 0);
    EXPECT_EQ(s.Read("ReadoutTime"), "-2.2500");
}

// "ReadoutTime" stays writable and readable while a Snap waits on the host's clock: its handler
// does not wait for the frame.
TEST_F(CameraTest, ReadoutTimeCanBeChangedWhileASnapWaits) {
    CameraSession& s = Open("mono");
    ASSERT_EQ(s.Write("SnapDelay (msec)", "250"), 0);
    s.host.UseManualClock(kClockStart);
    std::future<int> snap = SnapInBackground(s.Camera(), s.host);
    ClockRelease release{s.host};
    ASSERT_FALSE(Finished(snap));

    auto change = std::async(std::launch::async, [&s] {
        char text[1024] = {};
        const int written = s.Write("ReadoutTime", "2.5");
        const int read = s.Camera().ReadPropertyText("ReadoutTime", text);
        return written == 0 && read == 0 && std::string(text) == "2.5000";
    });
    ASSERT_EQ(change.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(change.get());
    EXPECT_FALSE(Finished(snap));
    s.host.Advance(250001);
    ASSERT_TRUE(Finished(snap, 10s));
    EXPECT_EQ(snap.get(), 0);
}

// The readout time counts from the start of the latest Snap, on the host's clock.
TEST_F(CameraTest, GetImagePixelsWaitsForTheReadoutAfterTheLatestSnap) {
    CameraSession& s = Open("mono");
    ASSERT_EQ(s.Write("ReadoutTime", "1.5"), 0);
    ASSERT_EQ(s.Write("SnapDelay (msec)", "-1"), 0);
    s.host.UseManualClock(kClockStart);
    s.host.Advance(5000000);
    ASSERT_EQ(s.Camera().Snap(), 0);

    auto pixels = std::async(std::launch::async, [&] { return s.Camera().GetImagePixels(); });
    ClockRelease release{s.host};
    EXPECT_EQ(pixels.wait_for(100ms), std::future_status::timeout);
    s.host.Advance(1499);
    EXPECT_EQ(pixels.wait_for(100ms), std::future_status::timeout);
    s.host.Advance(1);  // exactly the readout time: done
    ASSERT_EQ(pixels.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(pixels.get(), s.Camera().GetImagePixels());
}

TEST_F(CameraTest, GetImagePixelsWithoutReadoutTimeDoesNotWait) {
    CameraSession& s = Open("mono");
    ASSERT_EQ(s.Write("SnapDelay (msec)", "-1"), 0);
    s.host.UseManualClock(kClockStart);
    ASSERT_EQ(s.Camera().Snap(), 0);
    auto pixels = std::async(std::launch::async, [&] { return s.Camera().GetImagePixels(); });
    ASSERT_EQ(pixels.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(s.Camera().ChannelPixels(3), pixels.get());
}

// A readout time of 0 or less never waits, also when the host's clock has stepped back within
// the second since the snap: that span is negative and sorts below zero. A wait would poll the
// clock until its deadline; no wait reads it at most once.
class NoReadoutTimeTest : public CameraTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(NoReadoutTimeTest, GetImagePixelsDoesNotWaitForAClockThatSteppedBack) {
    CameraSession& s = Open("mono");
    ASSERT_EQ(s.Write("ReadoutTime", GetParam()), 0);
    ASSERT_EQ(s.Write("SnapDelay (msec)", "-1"), 0);
    s.host.UseManualClock(DeviceTime{10, 600000});
    ASSERT_EQ(s.Camera().Snap(), 0);
    s.host.SetTime(DeviceTime{10, 100000});  // half a second back, within the same second
    const size_t reads = s.host.ClockReads();
    EXPECT_EQ(s.Camera().GetImagePixels(), s.Camera().ChannelPixels(0));
    EXPECT_LE(s.host.ClockReads() - reads, 1u);
}

INSTANTIATE_TEST_SUITE_P(ReadoutTimes, NoReadoutTimeTest, ::testing::Values("0", "-2.5"),
                         [](const auto& info) {
                             return std::string(info.param[0] == '-' ? "Negative" : "Zero");
                         });

}  // namespace
