// Regions against a driver that reads rectangles its own way: the camera hands the rectangle on
// unchanged and takes the driver's answer as the only test. This program stands in for the
// driver's SetRoi (the camera module finds this definition before the simulator's through the
// dynamic linker); every other operation is the simulator's.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "tests/features/FeatureTest.h"

namespace {

// While set, SetRoi accepts every rectangle as it comes, as a driver with a larger readout than
// the simulator's would; otherwise the simulator answers.
std::atomic<bool> acceptEveryRegion{false};
std::mutex callsLock;
std::vector<std::vector<uint32_t>> acceptedCalls;  // reserved, one, x, y, width, height

}  // namespace

extern "C" int32_t SetRoi(BrCamHandle h, uint32_t reserved, uint32_t one, uint32_t x, uint32_t y,
                          uint32_t width, uint32_t height) {
    using Operation =
        int32_t (*)(BrCamHandle, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
    static const Operation simulated = reinterpret_cast<Operation>(dlsym(RTLD_NEXT, "SetRoi"));
    if (!acceptEveryRegion) return simulated(h, reserved, one, x, y, width, height);
    std::lock_guard<std::mutex> guard(callsLock);
    acceptedCalls.push_back({reserved, one, x, y, width, height});
    return 1;
}

namespace brtest {
namespace {

class RegionDriverTest : public FeatureTest {
protected:
    void TearDown() override {
        acceptEveryRegion = false;
        FeatureTest::TearDown();
        std::lock_guard<std::mutex> guard(callsLock);
        acceptedCalls.clear();
    }
};

// At binning 2 the binned frame of the 1280 x 1024 sensor is 640 x 512: a rectangle of 640 x 480
// at 8, 8 runs past it, yet lies within the sensor. The driver takes it as it comes, and the image
// has the rectangle's size.
TEST_F(RegionDriverTest, ARectanglePastTheBinnedFrameGoesToTheDriverUnchanged) {
    CameraSession& s = OpenKind("MonoWithRegion");
    ASSERT_EQ(s.Camera().SetBinningFactor(2), 0);
    ASSERT_EQ(s.Camera().ImageWidth(), 640u);

    acceptEveryRegion = true;
    EXPECT_EQ(s.Camera().SetRegion(8, 8, 640, 480), 0);
    {
        std::lock_guard<std::mutex> guard(callsLock);
        EXPECT_EQ(acceptedCalls, (std::vector<std::vector<uint32_t>>{{0, 1, 8, 8, 640, 480}}));
    }
    EXPECT_EQ(RegionOf(s.Camera()), (Region{8, 8, 640, 480}));
    EXPECT_EQ(s.Camera().ImageBufferSize(), 640 * 480);
    EXPECT_EQ(s.Camera().GetBinningFactor(), 2);

    // The simulator cannot read that rectangle out at binning 2 and says so: the camera reports
    // its refusal and keeps the region it has.
    acceptEveryRegion = false;
    EXPECT_EQ(s.Camera().SetRegion(16, 16, 640, 480), 10427);
    EXPECT_EQ(s.ErrorText(10427), "Failed to set ROI.");
    EXPECT_EQ(RegionOf(s.Camera()), (Region{8, 8, 640, 480}));
}

}  // namespace
}  // namespace brtest
