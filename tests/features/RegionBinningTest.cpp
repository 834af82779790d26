// Region of interest and binning on every kind of camera, against the simulated driver.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/features/FeatureTest.h"

namespace brtest {
namespace {

// The parameter is the kind itself, so one test body covers cameras with and without region
// support and derives what to expect from the kind's flags.
class RegionPerKind : public FeatureTest, public ::testing::WithParamInterface<CameraKind> {};

TEST_P(RegionPerKind, OffersBinningTwoAndAcceptsRegionsOnlyWhereTheCameraCan) {
    const CameraKind& kind = GetParam();
    CameraSession& s = OpenKind(kind);
    std::vector<std::string> expectedBinning{"1"};
    // Either flag is enough for binning 2, which leaves a colour camera without region support as
    // the one combination that offers "1" alone.
    if (kind.monochrome || kind.roiSupported) expectedBinning.push_back("2");
    EXPECT_EQ(s.AllowedValues("Binning"), expectedBinning);

    const brcamsim::Model model = ModelOf(kind);
    int status = s.Camera().SetRegion(8, 8, 640, 480);
    if (kind.roiSupported) {
        EXPECT_EQ(status, 0);
        // The last four arguments are x, y, width and height, passed on as the host gave them.
        EXPECT_EQ(LastArgs("SetRoi"), (std::vector<int64_t>{0, 1, 8, 8, 640, 480}));
        EXPECT_EQ(RegionOf(s.Camera()), (Region{8, 8, 640, 480}));
    } else {
        EXPECT_EQ(status, 11);
        // Status 11 is decided in the camera: the driver sees no call, and the region stays the
        // whole sensor.
        EXPECT_TRUE(CalledOperations().empty());
        EXPECT_EQ(RegionOf(s.Camera()), (Region{0, 0, model.sensorWidth, model.sensorHeight}));
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RegionPerKind, ::testing::ValuesIn(CameraKinds()), KindName);

TEST_F(FeatureTest, ColorCameraWithoutRegionKeepsBinningOneWithoutAskingTheDriver) {
    CameraSession& s = OpenKind("Color");
    // Writing the factor already in force succeeds without a driver call. "2" is not among this
    // camera's allowed values, so the property and SetBinningFactor both answer 3.
    EXPECT_EQ(s.Write("Binning", "1"), 0);
    EXPECT_EQ(s.Write("Binning", "2"), 3);
    EXPECT_EQ(s.Camera().SetBinningFactor(2), 3);
    EXPECT_TRUE(CalledOperations().empty());
    EXPECT_EQ(ImageSizeOf(s.Camera()), (Region{1600, 1200}));
}

TEST_F(FeatureTest, MonochromeCameraWithoutRegionBinsAndStillResetsTheRegion) {
    CameraSession& s = OpenKind("MonoFullSensor");
    EXPECT_EQ(s.Write("Binning", "2"), 0);
    // Factor 2 goes to the driver as scan mode 16 together with the size of the binned frame: 1280
    // / 2 = 640 and 1024 / 2 = 512.
    EXPECT_EQ(LastArgs("SetBinningScanMode"), (std::vector<int64_t>{0, 16, 0, 0, 640, 512}));
    EXPECT_EQ(ImageSizeOf(s.Camera()), (Region{640, 512}));
    EXPECT_EQ(s.Camera().ImageBytesPerPixel(), 1u);
    EXPECT_EQ(s.Read("Binning"), "2");

    // This kind refuses a region of the host's choice, yet ResetRegion still reaches the driver.
    // The reset is sent in sensor pixels, 1280 x 1024, while the camera goes on reporting the
    // binned 640 x 512.
    EXPECT_EQ(s.Camera().SetRegion(0, 0, 320, 240), 11);
    EXPECT_EQ(Calls("SetRoi"), 0u);
    EXPECT_EQ(s.Camera().ResetRegion(), 0);
    EXPECT_EQ(LastArgs("SetRoi"), (std::vector<int64_t>{0, 1, 0, 0, 1280, 1024}));
    EXPECT_EQ(RegionOf(s.Camera()), (Region{0, 0, 640, 512}));
}

TEST_F(FeatureTest, BothSizesZeroMeanTheFullBinnedFrameWhateverTheOrigin) {
    CameraSession& s = OpenKind("ColorWithRegion");
    // A partial region comes first, so the full frame expected below must result from the zero
    // sizes and cannot be left from opening.
    ASSERT_EQ(s.Camera().SetRegion(8, 8, 640, 480), 0);
    EXPECT_EQ(s.Camera().SetRegion(10, 20, 0, 0), 0);
    // The origin 10, 20 is dropped: with both sizes zero the driver gets 0, 0 and the whole
    // sensor.
    EXPECT_EQ(LastArgs("SetRoi"), (std::vector<int64_t>{0, 1, 0, 0, 1920, 1200}));
    EXPECT_EQ(RegionOf(s.Camera()), (Region{0, 0, 1920, 1200}));

    ASSERT_EQ(s.Camera().SetBinningFactor(2), 0);
    EXPECT_EQ(s.Camera().SetRegion(10, 20, 0, 0), 0);
    // At binning 2 the full-frame request still goes out in sensor pixels, 1920 x 1200, while the
    // image is sized 960 x 600. A region with sizes of its own is sent in binned pixels instead,
    // so the two must not be mixed up.
    EXPECT_EQ(LastArgs("SetRoi"), (std::vector<int64_t>{0, 1, 0, 0, 1920, 1200}));
    EXPECT_EQ(RegionOf(s.Camera()), (Region{0, 0, 960, 600}));
    EXPECT_EQ(s.Camera().ImageBytesPerPixel(), 4u);
}

TEST_F(FeatureTest, BinningAfterARegionGivesTheWholeBinnedFrameAndKeepsTheOrigin) {
    CameraSession& s = OpenKind("ColorWithRegion");
    ASSERT_EQ(s.Camera().SetRegion(8, 8, 640, 480), 0);
    EXPECT_EQ(ImageSizeOf(s.Camera()), (Region{640, 480}));

    // A new factor replaces the region's size by the whole binned frame, 1920 / 2 = 960 by 1200 /
    // 2 = 600, so the 640 x 480 set before is lost. The reported origin stays 8, 8.
    EXPECT_EQ(s.Camera().SetBinningFactor(2), 0);
    EXPECT_EQ(LastArgs("SetBinningScanMode"), (std::vector<int64_t>{0, 16, 0, 0, 960, 600}));
    EXPECT_EQ(RegionOf(s.Camera()), (Region{8, 8, 960, 600}));
    EXPECT_EQ(s.Camera().GetBinningFactor(), 2);
    // The pixel size follows the binning factor.
    EXPECT_DOUBLE_EQ(s.Camera().PixelSize(), 2.0);

    // A region is taken as given, whatever the binning.
    EXPECT_EQ(s.Camera().SetRegion(8, 8, 640, 480), 0);
    EXPECT_EQ(RegionOf(s.Camera()), (Region{8, 8, 640, 480}));
    // Colour images take 4 bytes a pixel, so this region needs 640 * 480 * 4 = 1228800 bytes.
    EXPECT_EQ(s.Camera().ImageBufferSize(), 640 * 480 * 4);
}

// The driver reads a region in pixels of the binned frame, so a snap fills the whole image: no
// part of the buffer is left from an earlier frame.
TEST_F(FeatureTest, BinnedRegionSnapsAFrameOfTheWholeImage) {
    CameraSession& s = OpenKind("MonoWithRegion");
    // Binning has to come before the region, because setting a factor resizes the image to the
    // whole binned frame and would undo the region's size.
    ASSERT_EQ(s.Camera().SetBinningFactor(2), 0);
    // 8 + 632 = 640 and 8 + 504 = 512, which is exactly the corner of the 1280 x 1024 sensor
    // binned by 2.
    ASSERT_EQ(s.Camera().SetRegion(8, 8, 632, 504), 0);  // to the binned frame's far corner
    EXPECT_EQ(LastArgs("SetRoi"), (std::vector<int64_t>{0, 1, 8, 8, 632, 504}));
    EXPECT_EQ(RegionOf(s.Camera()), (Region{8, 8, 632, 504}));
    ASSERT_EQ(s.Camera().ImageBufferSize(), 632 * 504);

    ASSERT_EQ(s.Camera().Snap(), 0);
    const std::vector<int64_t> snapshot = LastArgs("TakeRawSnapshot");
    // Stops the test here if too few arguments were recorded, since the next line reads index 1.
    ASSERT_GE(snapshot.size(), 2u);
    EXPECT_EQ(snapshot[1], 632 * 504);  // the buffer handed to the driver
    const brcamsim::DriverState driver = Driver();
    EXPECT_EQ(driver.frameWidth, 632u);
    EXPECT_EQ(driver.frameHeight, 504u);
    EXPECT_EQ(driver.frameBytes, 632u * 504u);
    // The driver's state holds the region in sensor pixels, so the binned corner is doubled: (8 +
    // 632) * 2 = 1280, and below (8 + 504) * 2 = 1024.
    EXPECT_EQ(driver.regionX + driver.regionWidth, 1280u);
    EXPECT_EQ(driver.regionY + driver.regionHeight, 1024u);
    // The last row is lit like the first: the frame reached the end of the image.
    const unsigned char* pixels = s.Camera().GetImagePixels();
    auto rowMean = [&](unsigned row) {
        double sum = 0;
        for (unsigned i = 0; i < 640; ++i) sum += pixels[row * 640 + i];
        return sum / 640;
    };
    EXPECT_GT(rowMean(0), 5.0);
    EXPECT_GT(rowMean(479), 5.0);
}

TEST_F(FeatureTest, BinningFactorGoesThroughTheProperty) {
    CameraSession& s = OpenKind("MonoWithRegion");
    EXPECT_EQ(s.Camera().GetBinningFactor(), 1);
    // SetBinningFactor takes the path of the "Binning" property: 3 is not an allowed value, so it
    // returns the property's own status, whose text names the property, and the driver is not
    // called.
    EXPECT_EQ(s.Camera().SetBinningFactor(3), 3);
    EXPECT_EQ(Calls("SetBinningScanMode"), 0u);
    EXPECT_EQ(s.ErrorText(3), "Invalid property value: Binning");
    EXPECT_EQ(s.Camera().SetBinningFactor(2), 0);
    EXPECT_EQ(s.Camera().GetBinningFactor(), 2);
    EXPECT_EQ(s.Camera().SetBinningFactor(1), 0);
    // Going back to factor 1 sends scan mode 0 and the unbinned size, and the image grows back to
    // the whole sensor.
    EXPECT_EQ(LastArgs("SetBinningScanMode"), (std::vector<int64_t>{0, 0, 0, 0, 1280, 1024}));
    EXPECT_EQ(ImageSizeOf(s.Camera()), (Region{1280, 1024}));
}

// The parameter is a raw scan mode that stands for neither binning 1 nor binning 2.
class UnknownScanMode : public FeatureTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(UnknownScanMode, ReadsAsBinningOneAndPutsTheCameraBackOnTheWholeSensor) {
    CameraSession& s = OpenKind("MonoWithRegion");
    ASSERT_EQ(s.Camera().SetBinningFactor(2), 0);
    // The mode is changed in the simulated driver behind the camera's back, while the camera still
    // holds an image for binning 2.
    ASSERT_TRUE(brcamsim::ForceRawMode(brcamsim::RawMode::ScanMode, GetParam()));
    // Without this, the arguments checked below could be those of an earlier SetBinningScanMode
    // call.
    brcamsim::ClearJournal();

    // Reading is not passive here: on a mode it does not know, the camera writes scan mode 0 with
    // the whole sensor to the driver and then reports "1".
    EXPECT_EQ(s.Read("Binning"), "1");
    EXPECT_EQ(LastArgs("SetBinningScanMode"), (std::vector<int64_t>{0, 0, 0, 0, 1280, 1024}));
    EXPECT_EQ(Driver().scanMode, 0);
    // Reading does not touch the image; the next accepted write sizes it again.
    EXPECT_EQ(ImageSizeOf(s.Camera()), (Region{640, 512}));
}

// The tests above see 0 and 16 sent for factors 1 and 2. These values avoid both and include 17,
// right beside a valid mode, and 65535, far from either.
INSTANTIATE_TEST_SUITE_P(Modes, UnknownScanMode, ::testing::Values(1u, 8u, 17u, 32u, 65535u));

// Each case arms one driver operation to fail, runs an action that reaches it, and checks that the
// status comes through and the region does not move.
class RegionFailures : public FeatureTest, public ::testing::WithParamInterface<DriverFailure> {};

TEST_P(RegionFailures, ReportTheirStatusAndLeaveTheImageAlone) {
    CameraSession& s = OpenKind("ColorWithRegion");
    // A region other than the full frame, so that falling back to the default would show. It is
    // set before FailNext, or the cases that fail SetRoi would spend their failure on this setup.
    ASSERT_EQ(s.Camera().SetRegion(16, 16, 800, 600), 0);
    ASSERT_TRUE(brcamsim::FailNext(GetParam().operation, 1));
    EXPECT_EQ(GetParam().act(s), GetParam().expected);
    EXPECT_EQ(RegionOf(s.Camera()), (Region{16, 16, 800, 600}));
}

// The fields are the case's label, the driver operation to fail, the action, and the status
// expected from it. All three ways to set a region share 10427, because each ends in SetRoi.
const DriverFailure kRegionFailures[] = {
    {"ReadBinning", "GetBinningScanMode",
     [](CameraSession& s) {
         // ReadPropertyText is called directly because its status is what the case checks, while
         // the session's Read hands back the text.
         char text[1024];
         return s.Camera().ReadPropertyText("Binning", text);
     },
     10421},
    {"WriteBinning", "SetBinningScanMode", [](CameraSession& s) { return s.Write("Binning", "2"); },
     10420},
    {"ResetUnknownScanMode", "SetBinningScanMode",
     [](CameraSession& s) {
         // An unknown mode sends the read down the path that resets the driver to binning 1. The
         // failing call is then a write, so the read returns 10420 and not the 10421 of a failed
         // reading.
         brcamsim::ForceRawMode(brcamsim::RawMode::ScanMode, 5);
         char text[1024];
         return s.Camera().ReadPropertyText("Binning", text);
     },
     10420},
    {"Region", "SetRoi", [](CameraSession& s) { return s.Camera().SetRegion(8, 8, 640, 480); },
     10427},
    {"FullFrame", "SetRoi", [](CameraSession& s) { return s.Camera().SetRegion(1, 1, 0, 0); },
     10427},
    {"Reset", "SetRoi", [](CameraSession& s) { return s.Camera().ResetRegion(); }, 10427},
};

INSTANTIATE_TEST_SUITE_P(Driver, RegionFailures, ::testing::ValuesIn(kRegionFailures),
                         [](const auto& info) { return info.param.label; });

TEST_F(FeatureTest, FailedBinningWriteKeepsTheTextUntilTheNextRead) {
    CameraSession& s = OpenKind("MonoWithRegion");
    ASSERT_TRUE(brcamsim::FailNext("SetBinningScanMode", 1));
    EXPECT_EQ(s.Write("Binning", "2"), 10420);
    // The image keeps its size when the driver refuses the mode, so the buffer still matches the
    // unbinned frames.
    EXPECT_EQ(ImageSizeOf(s.Camera()), (Region{1280, 1024}));
    EXPECT_EQ(s.Read("Binning"), "1");  // the driver still bins by 1
}

// A factor that is set successfully, then a second one whose write the driver fails. Both are kept
// as text because they are written through the property.
struct RefusedBinning {
    const char* name;
    const char* before;
    const char* refused;
};

// GoogleTest finds this overload by the argument's type and prints the case name in messages.
// Without it the struct would be shown as raw bytes.
void PrintTo(const RefusedBinning& c, std::ostream* os) { *os << c.name; }

class RefusedBinningTest : public FeatureTest,
                           public ::testing::WithParamInterface<RefusedBinning> {};

// The camera keeps the factor the driver still bins by: a later full-frame region sizes the image
// for the frames that actually come, and a snap fills all of it.
TEST_P(RefusedBinningTest, KeepsTheFactorTheDriverStillBinsBy) {
    const RefusedBinning& c = GetParam();
    CameraSession& s = OpenKind("MonoWithRegion");
    ASSERT_EQ(s.Write("Binning", c.before), 0);
    // Armed after the first write, so that only the second one can meet the failure.
    ASSERT_TRUE(brcamsim::FailNext("SetBinningScanMode", 1));
    EXPECT_EQ(s.Write("Binning", c.refused), 10420);

    // ResetRegion sizes the image by the factor the camera holds, which is where a wrong factor
    // would show. In TwoToOne the factor must still be 2, so the image has to be 640 x 512 like
    // the driver's frame.
    ASSERT_EQ(s.Camera().ResetRegion(), 0);
    ASSERT_EQ(s.Camera().Snap(), 0);
    const brcamsim::DriverState driver = Driver();
    EXPECT_EQ(ImageSizeOf(s.Camera()), (Region{driver.frameWidth, driver.frameHeight}));
    EXPECT_EQ(static_cast<uint32_t>(s.Camera().ImageBufferSize()), driver.frameBytes);
    EXPECT_EQ(s.Camera().GetBinningFactor(), std::stoi(c.before));
    EXPECT_EQ(s.Camera().PixelSize(), std::stod(c.before));
}

INSTANTIATE_TEST_SUITE_P(Factors, RefusedBinningTest,
                         ::testing::Values(RefusedBinning{"OneToTwo", "1", "2"},
                                           RefusedBinning{"TwoToOne", "2", "1"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FeatureTest, BinningFactorIsOneWhenTheScanModeCannotBeRead) {
    CameraSession& s = OpenKind("MonoWithRegion");
    ASSERT_EQ(s.Camera().SetBinningFactor(2), 0);
    ASSERT_TRUE(brcamsim::FailNext("GetBinningScanMode", 1));
    // GetBinningFactor returns the factor itself and has no status to give, so a failed reading
    // comes out as 1. The failure was armed for one call, so the next one asks the driver again
    // and gets 2.
    EXPECT_EQ(s.Camera().GetBinningFactor(), 1);
    EXPECT_EQ(s.Camera().GetBinningFactor(), 2);
}

TEST_F(FeatureTest, RegionAndBinningStayPutWhileALiveRunFillsTheImage) {
    CameraSession& s = OpenKind("ColorWithRegion");
    brcamsim::SetPaced(true);
    ASSERT_EQ(s.Camera().StartContinuousSequence(0.0), 0);
    ASSERT_TRUE(s.Camera().IsSequenceRunning());
    brcamsim::ClearJournal();

    // While the sequence runs, each way to change the region or the binning returns 30 before the
    // driver is called, and the image keeps its 1920 x 1200.
    EXPECT_EQ(s.Camera().SetRegion(8, 8, 640, 480), 30);
    EXPECT_EQ(s.Camera().SetRegion(8, 8, 0, 0), 30);
    EXPECT_EQ(s.Camera().ResetRegion(), 30);
    EXPECT_EQ(s.Write("Binning", "2"), 30);
    EXPECT_EQ(Calls("SetRoi"), 0u);
    EXPECT_EQ(Calls("SetBinningScanMode"), 0u);
    EXPECT_EQ(ImageSizeOf(s.Camera()), (Region{1920, 1200}));

    EXPECT_EQ(s.Camera().StopSequence(), 0);
    // The same calls succeed after StopSequence, so the refusal depends on the run and leaves
    // nothing behind.
    EXPECT_EQ(s.Camera().SetRegion(8, 8, 640, 480), 0);
    EXPECT_EQ(s.Write("Binning", "2"), 0);
}

struct OffFrameRegion {
    const char* name;
    const char* binning;
    Region region;  // x, y, width, height in pixels of the binned frame
    bool toDriver;  // whether the rectangle reaches the driver
    bool accepted;
};

void PrintTo(const OffFrameRegion& c, std::ostream* os) { *os << c.name; }

class OffFrameRegionTest : public FeatureTest,
                           public ::testing::WithParamInterface<OffFrameRegion> {};

// A rectangle goes to the driver as it is, whatever the binning; the simulated driver reads it in
// pixels of the binned frame and refuses one that does not lie within that frame. Its refusal is
// 10427, and the region, the image and the snapped frames stay those of the region before. Only
// a rectangle without pixels is refused before the driver.
TEST_P(OffFrameRegionTest, GoesToTheDriverWhoseRefusalKeepsTheRegionBefore) {
    const OffFrameRegion& c = GetParam();
    CameraSession& s = OpenKind("MonoWithRegion");  // 1280 x 1024
    s.CallBack();
    ASSERT_EQ(s.Write("Binning", c.binning), 0);
    ASSERT_EQ(s.Camera().SetRegion(16, 16, 64, 48), 0);
    brcamsim::ClearJournal();

    const Region& r = c.region;
    const int status = s.Camera().SetRegion(r[0], r[1], r[2], r[3]);
    if (c.toDriver) {
        EXPECT_EQ(Calls("SetRoi"), 1u);
        EXPECT_EQ(LastArgs("SetRoi"), (std::vector<int64_t>{0, 1, r[0], r[1], r[2], r[3]}));
    } else {
        EXPECT_EQ(Calls("SetRoi"), 0u);
    }
    if (c.accepted) {
        EXPECT_EQ(status, 0);
        EXPECT_EQ(RegionOf(s.Camera()), r);
    } else {
        EXPECT_EQ(status, 10427);
        EXPECT_EQ(s.ErrorText(status), "Failed to set ROI.");
        EXPECT_EQ(RegionOf(s.Camera()), (Region{16, 16, 64, 48}));
    }
    ASSERT_EQ(s.Camera().Snap(), 0);
    const brcamsim::DriverState driver = Driver();
    EXPECT_EQ(ImageSizeOf(s.Camera()), (Region{driver.frameWidth, driver.frameHeight}));
    const unsigned factor = std::stoul(c.binning);
    unsigned x = 0, y = 0, width = 0, height = 0;
    ASSERT_EQ(s.Camera().GetRegion(x, y, width, height), 0);
    EXPECT_EQ((Region{driver.regionX, driver.regionY}), (Region{x * factor, y * factor}));
}

INSTANTIATE_TEST_SUITE_P(
    Regions, OffFrameRegionTest,
    ::testing::Values(
        OffFrameRegion{"PastTheBinnedFrameWithinTheSensor", "2", {8, 8, 640, 480}, true, false},
        OffFrameRegion{"PastTheRightEdge", "1", {1270, 0, 100, 100}, true, false},
        OffFrameRegion{"PastTheBottomEdge", "1", {0, 1000, 64, 25}, true, false},
        OffFrameRegion{"BinnedPastTheRightEdge", "2", {600, 0, 41, 10}, true, false},
        OffFrameRegion{"OriginOffTheFrame", "1", {1280, 0, 1, 1}, true, false},
        OffFrameRegion{"OriginThatWrapsWithTheSize", "1", {0xFFFFFFF0u, 0, 32, 32}, true, false},
        OffFrameRegion{"NoWidth", "1", {8, 8, 0, 16}, false, false},
        OffFrameRegion{"NoHeight", "2", {8, 8, 16, 0}, false, false},
        OffFrameRegion{"UpToTheRightEdge", "1", {1180, 0, 100, 100}, true, true},
        OffFrameRegion{"UpToTheBinnedCorner", "2", {600, 500, 40, 12}, true, true},
        OffFrameRegion{"WholeBinnedFrame", "2", {0, 0, 640, 512}, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The simulated driver reads the whole-sensor rectangle as its full frame at any binning (the
// rectangle the full-frame region sends), so at binning 2 it delivers a quarter of the image
// that rectangle asks for. Neither a snap nor a live frame hands on such a part-filled image.
TEST_F(FeatureTest, AFrameSmallerThanTheImageIsAFailedSnapshotNotAPartFilledImage) {
    CameraSession& s = OpenKind("MonoWithRegion");  // 1280 x 1024
    ASSERT_EQ(s.Write("Binning", "2"), 0);
    ASSERT_EQ(s.Camera().SetRegion(0, 0, 1280, 1024), 0);
    ASSERT_EQ(ImageSizeOf(s.Camera()), (Region{1280, 1024}));
    EXPECT_EQ(s.Camera().Snap(), 10417);
    EXPECT_EQ(s.ErrorText(10417), "Failed to snapshot.");

    ASSERT_EQ(s.Camera().StartSequence(3, 0.0, false), 0);
    ASSERT_TRUE(s.host.WaitForFinished(1));
    EXPECT_EQ(s.host.ImageCount(), 0u);

    // A rectangle the driver fills is taken as before.
    ASSERT_EQ(s.Camera().SetRegion(0, 0, 640, 512), 0);
    EXPECT_EQ(s.Camera().Snap(), 0);
}

TEST_F(FeatureTest, RegionTooLargeForAnImageIsRefusedBeforeTheDriver) {
    CameraSession& s = OpenKind("ColorWithRegion");
    // 65536 x 65536 pixels of 4 bytes would wrap the 32-bit image size the host is given.
    EXPECT_EQ(s.Camera().SetRegion(0, 0, 65536, 65536), 10427);
    EXPECT_EQ(Calls("SetRoi"), 0u);
    // The refusal leaves the image as it was after opening.
    EXPECT_EQ(ImageSizeOf(s.Camera()), (Region{1920, 1200}));
}

}  // namespace
}  // namespace brtest
