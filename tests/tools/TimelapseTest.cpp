// The timelapse schedule against the simulated camera: time points at start + k x interval with
// no drift, late and skipped points behind a slow snap (the simulator's delay switch), and a
// stop that wakes a waiting time point.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "sim/SimControl.h"
#include "tools/standin_host/HostedCamera.h"
#include "tools/standin_host/Module.h"
#include "tools/standin_host/StandinHost.h"
#include "tools/standin_host/Timelapse.h"

namespace {

using namespace std::chrono_literals;
using standin::Frame;
using standin::Timelapse;
using standin::TimelapseSettings;

// A bound for how late a time point may start on a loaded machine: a snap under the thread
// sanitizer on a busy machine has taken 400 ms. Far above what the schedule needs, below the
// interval of the schedule test, so a point never runs into the next one's time.
constexpr double kGenerousMs = 800.0;
constexpr auto kScheduleInterval = 1000ms;

class TimelapseTest : public ::testing::Test {
protected:
    void SetUp() override {
        brcamsim::Reset();
        ASSERT_TRUE(brcamsim::SelectModel("mono"));
        module = standin::Module::Load(CAMERA_MODULE);
        module->InitializeModuleData();
        host.SetLogSink(nullptr);
        camera = std::make_unique<standin::HostedCamera>(*module, host, "BRCam", "Camera");
    }
    void TearDown() override { brcamsim::Reset(); }

    // Every frame of the timelapse, Next waiting in short steps as a front end does.
    std::vector<Frame> Run(Timelapse& timelapse) {
        std::vector<Frame> frames;
        while (!timelapse.Done()) {
            if (std::optional<Frame> frame = timelapse.Next(50ms)) {
                frames.push_back(std::move(*frame));
            }
        }
        return frames;
    }

    static double TagNumber(const Frame& frame, const std::string& tag) {
        return std::strtod(frame.Tag(tag).c_str(), nullptr);
    }

    std::unique_ptr<standin::Module> module;
    standin::StandinHost host;
    std::unique_ptr<standin::HostedCamera> camera;
};

TEST_F(TimelapseTest, EachTimePointIsTakenAtStartPlusItsIntervalsWithoutDrift) {
    TimelapseSettings settings;
    settings.interval = kScheduleInterval;
    settings.count = 5;
    Timelapse timelapse(*camera, settings);
    const std::vector<Frame> frames = Run(timelapse);
    ASSERT_EQ(frames.size(), 5u);
    const double intervalMs = std::chrono::duration<double, std::milli>(kScheduleInterval).count();
    for (std::size_t k = 0; k < frames.size(); ++k) {
        const Frame& frame = frames[k];
        EXPECT_EQ(frame.number, static_cast<long>(k));
        EXPECT_EQ(TagNumber(frame, standin::kTimePointTag), static_cast<double>(k));
        // The schedule itself is exact; only the taking may come a little after it.
        EXPECT_DOUBLE_EQ(TagNumber(frame, standin::kScheduledTimeTag), intervalMs * k);
        EXPECT_GE(frame.elapsedMs, intervalMs * k) << "time point " << k;
        EXPECT_LT(frame.elapsedMs, intervalMs * k + kGenerousMs) << "time point " << k;
        EXPECT_EQ(frame.ExposureMs(), 10.0);
        EXPECT_EQ(frame.width * frame.height, frame.pixels.size());
    }
    const standin::TimelapseCounts counts = timelapse.Counts();
    EXPECT_EQ(counts.points, 5u);
    EXPECT_EQ(counts.taken, 5u);
    EXPECT_EQ(counts.skipped, 0u);
    EXPECT_LE(counts.medianErrorMs, counts.worstErrorMs);
    EXPECT_LT(counts.worstErrorMs, kGenerousMs);
}

TEST_F(TimelapseTest, ASnapSlowerThanTheIntervalMakesEveryPointLateAndStillTakesThemAll) {
    brcamsim::SetCallDelay("TakeRawSnapshot", 250ms);
    TimelapseSettings settings;
    settings.interval = 100ms;
    settings.count = 4;
    Timelapse timelapse(*camera, settings);
    const std::vector<Frame> frames = Run(timelapse);
    ASSERT_EQ(frames.size(), 4u);
    for (const Frame& frame : frames) EXPECT_EQ(frame.Tag(standin::kLateTag), "1");
    const standin::TimelapseCounts counts = timelapse.Counts();
    EXPECT_EQ(counts.taken, 4u);
    EXPECT_EQ(counts.late, 4u);
    EXPECT_EQ(counts.skipped, 0u);
    // Late points are taken as soon as they can be: the schedule does not move.
    EXPECT_GE(counts.worstErrorMs, 3 * (250.0 - 100.0));
}

TEST_F(TimelapseTest, SkippingLatePointsWaitsForTheNextPointInsteadOfTakingThem) {
    brcamsim::SetCallDelay("TakeRawSnapshot", 250ms);
    TimelapseSettings settings;
    settings.interval = 100ms;
    settings.count = 6;
    settings.late = standin::LatePolicy::Skip;
    Timelapse timelapse(*camera, settings);
    const std::vector<Frame> frames = Run(timelapse);
    const standin::TimelapseCounts counts = timelapse.Counts();
    EXPECT_EQ(counts.points, 6u);
    EXPECT_EQ(counts.taken + counts.skipped, 6u);
    EXPECT_EQ(counts.taken, frames.size());
    EXPECT_GE(counts.skipped, 2u);  // each snap outlasts two intervals
    // A point that is taken is waited for, so only the snap itself makes it late.
    for (const Frame& frame : frames) {
        EXPECT_LT(frame.elapsedMs - TagNumber(frame, standin::kScheduledTimeTag),
                  250.0 + kGenerousMs);
    }
}

TEST_F(TimelapseTest, StopWakesAWaitingTimePointAtOnce) {
    TimelapseSettings settings;
    settings.interval = std::chrono::hours(1);
    settings.count = 3;
    Timelapse timelapse(*camera, settings);
    ASSERT_TRUE(timelapse.Next(10ms));   // the first point is at once
    EXPECT_FALSE(timelapse.Next(10ms));  // the second is an hour away
    EXPECT_GT(timelapse.UntilNext(), std::chrono::minutes(59));
    std::future<std::optional<Frame>> waiting =
        std::async(std::launch::async, [&timelapse] { return timelapse.Next(60s); });
    timelapse.Stop();
    ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(waiting.get());
    EXPECT_TRUE(timelapse.Done());
    EXPECT_EQ(timelapse.Counts().taken, 1u);
}

TEST(TimePoints, ADurationHoldsThePointsBeforeItsEnd) {
    using std::chrono::microseconds;
    const struct {
        std::chrono::microseconds duration, interval;
        std::uint64_t points;
    } cases[] = {
        {std::chrono::hours(6), 30s, 720},
        {10s, 3s, 4},
        {1s, 1s, 1},
        {microseconds(1), 1s, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(standin::TimePointsIn(c.duration, c.interval), c.points)
            << c.duration.count() << " us at " << c.interval.count() << " us";
    }
}

}  // namespace
