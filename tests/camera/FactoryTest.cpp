// The device factory: CreateDevice accepts exactly BRCam, DeleteDevice ends what it made.
#include <gtest/gtest.h>

#include <string>

#include "module/ModuleExports.h"
#include "sim/SimControl.h"

namespace {

// Checks creation, refusal and deletion of devices through the factory functions. The tests that
// look at the driver call Reset first, because the simulator is shared by the whole process and
// would otherwise carry over journal entries and open handles.
TEST(DeviceFactory, MakesADistinctCameraForEachCallWithoutTheCatalogue) {
    brcamsim::Reset();
    dev::Device* first = CreateDevice("BRCam");
    dev::Device* second = CreateDevice("BRCam");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->DeviceTypeCode(), 2);
    char name[1024] = {};
    first->CopyName(name);
    EXPECT_STREQ(name, "BRCam");
    // A new camera is not initialized: it has not talked to the driver.
    EXPECT_TRUE(brcamsim::Journal().empty());
    DeleteDevice(first);
    DeleteDevice(second);
}

class RefusedNameTest : public ::testing::TestWithParam<const char*> {};

TEST_P(RefusedNameTest, GivesNoDevice) { EXPECT_EQ(CreateDevice(GetParam()), nullptr); }

// Near misses such as a cut, lengthened or differently cased name show that the match is exact;
// the null pointer must be refused without being read.
INSTANTIATE_TEST_SUITE_P(Names, RefusedNameTest,
                         ::testing::Values(nullptr, "", "BRCa", "BRCam1", "BRCam ", "brcam",
                                           "BRCAM", "Brenlo Camera"));

TEST(DeviceFactory, DeletingNothingDoesNothing) { DeleteDevice(nullptr); }

TEST(DeviceFactory, DeletingAnInitializedCameraReleasesTheDriver) {
    brcamsim::Reset();
    // Must follow Reset, which drops the chosen model.
    brcamsim::SelectModel("color");
    dev::Device* device = CreateDevice("BRCam");
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->Initialize(), 0);
    // Shows a handle was really open, so the later zero is the work of DeleteDevice.
    EXPECT_EQ(brcamsim::OpenHandleCount(), 1u);
    DeleteDevice(device);
    EXPECT_EQ(brcamsim::OpenHandleCount(), 0u);
}

}  // namespace
