// The live run's queue: sized for a few seconds of the camera's frames within the memory share
// unless asked, and the early warning when the file cannot keep pace.
#include "tools/brcam/QueuePlan.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using brcam::PaceCheck;
using brcam::PlanQueue;
using brcam::QueuePlan;

constexpr std::size_t kMib = std::size_t{1} << 20;
constexpr std::uint64_t kGib = std::uint64_t{1} << 30;

struct PlanCase {
    const char* name;
    double fps;
    std::size_t frameBytes;
    std::optional<std::size_t> frames, bytes;
    std::uint64_t count, memory;
    std::size_t wantFrames, wantBytes;
    bool capped;
};

class QueuePlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(QueuePlanTest, SizesTheQueue) {
    const PlanCase& c = GetParam();
    const QueuePlan plan = PlanQueue(c.fps, c.frameBytes, c.frames, c.bytes, c.count, c.memory);
    EXPECT_EQ(plan.capacity.frames, c.wantFrames);
    EXPECT_EQ(plan.capacity.bytes, c.wantBytes);
    EXPECT_EQ(plan.cappedByMemory, c.capped);
    EXPECT_EQ(plan.asked, c.frames.has_value() || c.bytes.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QueuePlanTest,
    ::testing::Values(
        // Four seconds of a 40-frame-per-second colour camera: 160 frames.
        PlanCase{"FourSeconds", 40, 9 * kMib, {}, {}, 0, 32 * kGib, 160, 160 * 9 * kMib, false},
        // A slow camera still gets the smallest default queue.
        PlanCase{"AtLeast64", 2, kMib, {}, {}, 0, 32 * kGib, 64, 64 * kMib, false},
        // No more frames than the run takes.
        PlanCase{"NoMoreThanTheCount", 60, kMib, {}, {}, 10, 32 * kGib, 10, 10 * kMib, false},
        // A quarter of 2 GiB holds 56 frames of 9 MiB.
        PlanCase{"CutToTheMemoryShare", 40, 9 * kMib, {}, {}, 0, 2 * kGib, 56, 56 * 9 * kMib, true},
        // What was asked for is kept; the other figure keeps the usual 64 frames or 512 MiB.
        PlanCase{"FramesAsked", 40, 9 * kMib, 4, {}, 0, 32 * kGib, 4, 512 * kMib, false},
        PlanCase{"BytesAsked", 40, 9 * kMib, {}, kMib / 2, 0, 32 * kGib, 64, kMib / 2, false},
        // An unknown rate gives the smallest default queue.
        PlanCase{"RateUnknown", 0, kMib, {}, {}, 0, 32 * kGib, 64, 64 * kMib, false}),
    [](const ::testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.name); });

TEST(PaceCheckTest, WarnsOnceWhenTheFirstWritesAreSlowerThanTheCamera) {
    const QueuePlan plan = PlanQueue(40, kMib, {}, {}, 0, 32 * kGib);  // a frame every 25 ms
    const auto ms = [](int n) { return std::chrono::milliseconds(n); };
    PaceCheck slow(plan);
    std::string warning;
    for (int i = 0; i < 20 && warning.empty(); ++i) {
        warning = slow.Written(ms(i == 0 ? 500 : 50), "run.ome.zarr");
    }
    EXPECT_NE(warning.find("writing run.ome.zarr takes 50.0 ms per frame"), std::string::npos)
        << warning;
    // 160 frames fill at 40 - 20 frames per second: after 8 s.
    EXPECT_NE(warning.find("full after about 8.0 s"), std::string::npos) << warning;
    EXPECT_EQ(slow.Written(ms(50), "run.ome.zarr"), "") << "said once";

    PaceCheck fast(plan);
    for (int i = 0; i < 20; ++i) {
        // The first write (opening the file's parts) may be slow; it is not judged.
        EXPECT_EQ(fast.Written(ms(i == 0 ? 500 : 10), "run.ome.tif"), "");
    }
}

}  // namespace
