// Timing: paced frames at the reported rate, bounded sleeping waits, timeouts, unpaced delivery.
#ifdef _WIN32
#define NOMINMAX
#include <windows.h>
#else
#include <sys/resource.h>
#endif

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/sim/SimTestSupport.h"

namespace brcamsim::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Clock is steady, so a change of the system time during a test does not alter the result.
double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Adds the user and kernel time of the calling thread. Only the difference between two calls on
// the same thread tells anything.
double ThreadCpuSeconds() {
#ifdef _WIN32
    FILETIME created, exited, kernel, user;
    GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
    auto ticks = [](const FILETIME& t) {  // 100 ns each
        return static_cast<double>((static_cast<uint64_t>(t.dwHighDateTime) << 32) |
                                   t.dwLowDateTime);
    };
    // 10000000 ticks of 100 ns make one second.
    return (ticks(kernel) + ticks(user)) / 1e7;
#else
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
#endif
}

// Timing tests run paced, on small regions so that filling frames costs next to nothing.
class TimingTest : public SimTest {
protected:
    void SetUp() override {
        // The base has to go first, because it resets the simulator and switches pacing off.
        SimTest::SetUp();
        SetPaced(true);
    }
    // A failed ASSERT here leaves only this helper; the test that called it records the failure
    // and runs on.
    static void SmallRegion(BrCamHandle cam) { ASSERT_EQ(SetRoi(cam, 0, 1, 0, 0, 64, 64), 1); }
    // Slows the open camera's readout to `fps` in every clock mode; its next frame is then a
    // whole period away.
    static void SlowReadout(double fps) {
        Model m = CurrentModel();
        m.framesPerSecond = {fps, fps, fps};
        ASSERT_TRUE(SetModel(m));
    }
};

TEST_F(TimingTest, PacedFramesComeAtTheReportedRate) {
    OpenedCamera cam("mono");
    SmallRegion(cam);
    ASSERT_EQ(SetExposureClock(cam, 50000), 1);  // 50 ms: 20 frames per second
    float fps = 0;
    ASSERT_EQ(GetOutputFps(cam, &fps), 1);
    ASSERT_FLOAT_EQ(fps, 20.0f);
    // Takes one frame before the clock starts, so that the measured time begins just after a
    // delivery.
    ASSERT_EQ(Snapshot(cam).status, 1);
    const auto start = Clock::now();
    uint32_t first = 0, last = 0;
    for (int i = 0; i < 5; ++i) {
        const Frame f = Snapshot(cam);
        ASSERT_EQ(f.status, 1);
        (i == 0 ? first : last) = f.number;
    }
    const double elapsed = SecondsSince(start);
    EXPECT_GE(elapsed, 0.2 - 0.01);  // five frames at least four periods apart
    EXPECT_LT(elapsed, 3.0);
    // Consecutive numbers show that no frame was skipped or handed out twice.
    EXPECT_EQ(last, first + 4);
}

TEST_F(TimingTest, SnapshotSleepsWhileWaiting) {
    OpenedCamera cam("mono");
    SmallRegion(cam);
    ASSERT_EQ(SetExposureClock(cam, 200000), 1);  // 200 ms per frame
    // After this frame the next one is nearly 200 ms away, which gives the second snapshot a real
    // wait to measure.
    ASSERT_EQ(Snapshot(cam).status, 1);
    const double cpuBefore = ThreadCpuSeconds();
    const auto start = Clock::now();
    ASSERT_EQ(Snapshot(cam).status, 1);
    const double wall = SecondsSince(start);
    const double cpu = ThreadCpuSeconds() - cpuBefore;
    EXPECT_GT(wall, 0.1);
    // A loop that polled without sleeping would use about as much processor time as wall time.
    EXPECT_LT(cpu, wall / 2);
}

TEST_F(TimingTest, SnapshotFailsAfterItsTimeout) {
    OpenedCamera cam("mono");
    SmallRegion(cam);
    SlowReadout(0.5);
    const auto start = Clock::now();
    // At 0.5 frames per second the next frame is 2 s away, so the 30 ms run out first. An end
    // within 1 s shows that the timeout ended the call, not the frame.
    const Frame late = Snapshot(cam, 30);
    const double elapsed = SecondsSince(start);
    EXPECT_EQ(late.status, 0);
    EXPECT_GE(elapsed, 0.03 - 0.005);
    EXPECT_LT(elapsed, 1.0);
    EXPECT_EQ(Snapshot(cam, 0).status, 0);
}

TEST_F(TimingTest, UnpacedFramesComeBackToBack) {
    OpenedCamera cam("mono");
    SmallRegion(cam);
    ASSERT_EQ(SetExposureClock(cam, 200000), 1);  // paced, 20 frames would take 4 s
    SetPaced(false);
    const auto start = Clock::now();
    for (int i = 0; i < 20; ++i) ASSERT_EQ(Snapshot(cam).status, 1);
    EXPECT_LT(SecondsSince(start), 2.0);
}

TEST_F(TimingTest, EnvironmentSwitchesPacingOffForTheNextCamera) {
    // Drops the pacing that SetUp switched on, so that the environment variable decides.
    Reset();
    SetEnvironment("BRCAMD_UNPACED", "1");
    EXPECT_FALSE(Paced());
    OpenedCamera cam("mono");
    EXPECT_FALSE(State()->paced);
    // Removed again because the variable belongs to the whole process and would reach later tests.
    // The checks above are all EXPECT, so this line runs even if they fail.
    SetEnvironment("BRCAMD_UNPACED", nullptr);
    EXPECT_TRUE(Paced());
}

// A waiting snapshot ends early, and fails, when its camera closes or the simulator resets.
class WaitingSnapshotTest : public TimingTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(WaitingSnapshotTest, EndsWhenTheCameraGoesAway) {
    SelectModel("mono");
    // A plain handle instead of OpenedCamera, since the test itself ends the camera in both cases.
    BrCamHandle cam = OpenCamera(0);
    ASSERT_NE(cam, nullptr);
    SmallRegion(cam);
    SlowReadout(0.5);
    std::atomic<int32_t> status{-1};
    const auto start = Clock::now();
    std::thread waiter([&] { status = Snapshot(cam, 5000).status; });
    // Gives the waiter time to enter its wait. Until join, use EXPECT and not ASSERT: returning
    // early would destroy a running std::thread, which terminates the program.
    std::this_thread::sleep_for(milliseconds(50));
    if (std::string(GetParam()) == "close") {
        EXPECT_EQ(CloseCamera(cam), 1);
    } else {
        Reset();
    }
    waiter.join();
    EXPECT_EQ(status.load(), 0);
    // Below both the 2 s frame period and the 5 s timeout, so neither of them can have ended the
    // wait.
    EXPECT_LT(SecondsSince(start), 1.5);
}

INSTANTIATE_TEST_SUITE_P(Ends, WaitingSnapshotTest, ::testing::Values("close", "reset"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(TimingTest, FasterFramesWakeAWaitingSnapshotSooner) {
    OpenedCamera cam("color-roi");
    SmallRegion(cam);
    SlowReadout(0.5);
    std::atomic<int32_t> status{-1};
    const auto start = Clock::now();
    std::thread waiter([&] { status = Snapshot(cam, 5000).status; });
    std::this_thread::sleep_for(milliseconds(50));
    // The period drops from 2 s to 25 ms while the snapshot waits. It has to work out its wait
    // anew to finish within 1.5 s.
    SlowReadout(40.0);
    waiter.join();
    EXPECT_EQ(status.load(), 1);
    EXPECT_LT(SecondsSince(start), 1.5);
}

TEST_F(TimingTest, DelayedCallDoesNotHoldUpTheOthers) {
    OpenedCamera cam("mono");
    SmallRegion(cam);
    ASSERT_TRUE(SetCallDelay("TakeRawSnapshot", milliseconds(300)));
    std::atomic<int32_t> status{-1};
    const auto start = Clock::now();
    std::thread live([&] { status = Snapshot(cam).status; });
    std::this_thread::sleep_for(milliseconds(50));
    const auto setStart = Clock::now();
    EXPECT_EQ(SetShutterGain(cam, 200), 1);
    // About 250 ms of the delay are left when the setter starts, so waiting for it would break
    // this limit.
    EXPECT_LT(SecondsSince(setStart), 0.2);
    live.join();
    EXPECT_EQ(status.load(), 1);
    // Shows that the delay did apply to the snapshot; otherwise the check above would prove
    // nothing.
    EXPECT_GE(SecondsSince(start), 0.3 - 0.01);
    ASSERT_TRUE(SetCallDelay("TakeRawSnapshot", milliseconds(0)));
}

}  // namespace
}  // namespace brcamsim::test
