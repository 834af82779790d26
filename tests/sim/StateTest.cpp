// Device state: what the Set operations set the Get operations report; refusals; bad arguments.
#include <array>
#include <cmath>
#include <functional>
#include <limits>

#include "tests/sim/SimTestSupport.h"

namespace brcamsim::test {
namespace {

using StateTest = SimTest;

// Each value goes in through its Set call and comes back through the matching Get. The four white
// balance gains differ from one another, so two swapped channels would show, and 640 is the
// highest gain taken, since RefusalTest has 641 refused.
TEST_F(StateTest, SettingsReadBackAsSet) {
    OpenedCamera cam("color");
    ASSERT_EQ(SetShutterGain(cam, 300), 1);
    ASSERT_EQ(SetAlcMode(cam, 3), 1);
    ASSERT_EQ(SetWhiteBalanceMode(cam, 1), 1);
    ASSERT_EQ(SetWhiteBalanceGain(cam, 130, 250, 260, 640), 1);
    ASSERT_EQ(SetExposureClock(cam, 123456), 1);
    ASSERT_EQ(SetClockMode(cam, 2, 37125000), 1);
    uint16_t gain = 0, r = 0, gr = 0, gb = 0, b = 0;
    // The outputs start with values other than the expected ones, so a Get that returns 1 without
    // writing its output fails the comparisons below.
    uint8_t alc = 9, wb = 9;
    uint32_t clock = 0, mode = 9, frequency = 0;
    ASSERT_EQ(GetShutterGain(cam, &gain), 1);
    ASSERT_EQ(GetAlcMode(cam, &alc), 1);
    ASSERT_EQ(GetWhiteBalanceMode(cam, &wb), 1);
    ASSERT_EQ(GetWhiteBalanceGain(cam, &r, &gr, &gb, &b), 1);
    ASSERT_EQ(GetExposureClock(cam, &clock), 1);
    ASSERT_EQ(GetClockMode(cam, &mode, &frequency), 1);
    EXPECT_EQ(gain, 300);
    EXPECT_EQ(alc, 3);
    EXPECT_EQ(wb, 1);
    EXPECT_EQ((std::array<uint16_t, 4>{r, gr, gb, b}),
              (std::array<uint16_t, 4>{130, 250, 260, 640}));
    EXPECT_EQ(clock, 123456u);
    EXPECT_EQ(mode, 2u);
    EXPECT_EQ(frequency, 37125000u);
}

// The frequency argument is a check rather than a setting: the value GetClockMode reports passes,
// 0 passes too, and a value just one higher is refused.
TEST_F(StateTest, ClockModeAcceptsTheFrequencyItReportsOrZero) {
    OpenedCamera cam("color");
    uint32_t mode = 0, frequency = 0;
    ASSERT_EQ(GetClockMode(cam, &mode, &frequency), 1);
    EXPECT_EQ(SetClockMode(cam, 1, frequency), 1);
    EXPECT_EQ(SetClockMode(cam, 2, 0), 1);
    EXPECT_EQ(SetClockMode(cam, 0, frequency + 1), 0);
}

TEST_F(StateTest, BinningScanModeSetsTheBinnedWholeFrame) {
    OpenedCamera cam("mono");
    // The region is set first so that there is something to drop: the scan mode call below has to
    // leave regionEnabled false and give the whole binned frame, 1280 / 2 = 640 by 1024 / 2 = 512.
    ASSERT_EQ(SetRoi(cam, 0, 1, 8, 8, 640, 480), 1);
    ASSERT_EQ(SetBinningScanMode(cam, 0, 16, 0, 0, 640, 512), 1);
    uint16_t mode = 0;
    uint32_t o1 = 9, o2 = 9, width = 0, height = 0;
    ASSERT_EQ(GetBinningScanMode(cam, 0, &mode, &o1, &o2, &width, &height), 1);
    EXPECT_EQ(mode, 16);
    EXPECT_EQ(width, 640u);
    EXPECT_EQ(height, 512u);
    EXPECT_FALSE(State()->regionEnabled);
    // Back to full resolution over the whole sensor, as a camera resets an unknown mode.
    ASSERT_EQ(SetBinningScanMode(cam, 0, 0, 0, 0, 1280, 1024), 1);
    // Only the mode pointer is required here; the other four may be null when the caller wants
    // just the mode.
    ASSERT_EQ(GetBinningScanMode(cam, 0, &mode, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(State()->frameWidth, 1280u);
}

TEST_F(StateTest, RegionSwitchesOnAndOff) {
    OpenedCamera cam("color-roi");
    ASSERT_EQ(SetRoi(cam, 0, 1, 100, 200, 640, 480), 1);
    // Copies the state, so s keeps the values of this moment and has to be read again after later
    // calls.
    DriverState s = *State();
    EXPECT_TRUE(s.regionEnabled);
    EXPECT_EQ(s.regionX, 100u);
    EXPECT_EQ(s.regionY, 200u);
    EXPECT_EQ(s.frameWidth, 640u);
    // The whole sensor as a region is the full frame.
    ASSERT_EQ(SetRoi(cam, 0, 1, 0, 0, 1920, 1200), 1);
    // A region of 1920 by 1200 at the origin counts as no region, so regionEnabled tells whether
    // part of the sensor is cut out, not whether the last call passed enable 1.
    EXPECT_FALSE(State()->regionEnabled);
    ASSERT_EQ(SetRoi(cam, 0, 1, 100, 200, 640, 480), 1);
    // Switching off takes zero sizes, while switching on a region of zero width is refused. It
    // also brings the frame back to its full width of 1920.
    ASSERT_EQ(SetRoi(cam, 0, 0, 0, 0, 0, 0), 1);
    s = *State();
    EXPECT_FALSE(s.regionEnabled);
    EXPECT_EQ(s.frameWidth, 1920u);
    // Further regions are accepted up to the region count without changing the preview.
    EXPECT_EQ(SetRoi(cam, 3, 1, 0, 0, 64, 64), 1);
    EXPECT_EQ(State()->frameWidth, 1920u);
}

TEST_F(StateTest, CameraWithoutRegionsAcceptsOnlyItsWholeSensor) {
    OpenedCamera cam("color");
    EXPECT_EQ(SetRoi(cam, 0, 1, 0, 0, 1600, 1200), 1);
    // The region would fit, as 8 + 640 and 8 + 480 lie well within 1600 by 1200; it is refused
    // because this model cuts out no regions.
    EXPECT_EQ(SetRoi(cam, 0, 1, 8, 8, 640, 480), 0);
    EXPECT_EQ(SetRoi(cam, 0, 1, 8, 8, 1600, 1200), 0);  // not moved onto the sensor either
}

// A region as given to SetRoi and where the driver reads it on the sensor.
struct Placement {
    // Becomes the last part of the test name, so it has to be unique within the table and made of
    // letters, digits or underscores.
    const char* what;
    const char* model;
    // When true, the test first puts the camera in scan mode 16, which halves the frame in both
    // directions.
    bool binning;
    uint32_t x, y, w, h;                          // pixels of the (binned) frame
    uint32_t sensorX, sensorY, sensorW, sensorH;  // sensor pixels read out
    // Expected after the call: false when the region covers the whole sensor, even though SetRoi
    // was called with enable 1.
    bool regionEnabled;
};

// SimTest already derives from ::testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base. Each row runs between its own SetUp and
// TearDown, so no region carries over to the next.
class PlacementTest : public SimTest, public ::testing::WithParamInterface<Placement> {};

// The frame always has the size asked for: a region is read in pixels of the binned frame.
TEST_P(PlacementTest, RegionIsReadInPixelsOfTheFrame) {
    const Placement& c = GetParam();
    OpenedCamera cam(c.model);
    const Model m = CurrentModel();
    const uint32_t factor = c.binning ? 2 : 1;
    if (c.binning) {
        // Has to come before SetRoi: the region is read in pixels of the frame in force, and a
        // change of scan mode drops a region set earlier.
        ASSERT_EQ(SetBinningScanMode(cam, 0, 16, 0, 0, m.sensorWidth / 2, m.sensorHeight / 2), 1);
    }
    ASSERT_EQ(SetRoi(cam, 0, 1, c.x, c.y, c.w, c.h), 1);
    const DriverState s = *State();
    // The state holds the region in sensor pixels, so a binned one comes back doubled: 8, 8, 320,
    // 240 is stored as 16, 16, 640, 480.
    EXPECT_EQ((std::array<uint32_t, 4>{s.regionX, s.regionY, s.regionWidth, s.regionHeight}),
              (std::array<uint32_t, 4>{c.sensorX, c.sensorY, c.sensorW, c.sensorH}));
    EXPECT_EQ(s.regionEnabled, c.regionEnabled);
    // Derived from the sensor size rather than from c.w, because the row BinnedWholeSensor asks
    // for a width of 1280 and gets 1280 / 2 = 640. In the other rows the result equals c.w, for
    // example 1264 / 2 = 632.
    EXPECT_EQ(s.frameWidth, c.sensorW / factor);
    EXPECT_EQ(s.frameHeight, c.sensorH / factor);
    // Snapshot sizes its buffer from GetPreviewDataSize, so this line ties together the size
    // reported, the bytes delivered and the frameBytes of the state.
    EXPECT_EQ(Snapshot(cam).delivered, s.frameBytes);
}

// The edge rows end exactly on the last pixel: 1180 + 100 = 1280 and 999 + 201 = 1200 unbinned, 8
// + 632 = 640 and 580 + 20 = 600 binned. The odd values 999 and 201 come back as given, with no
// rounding. With binning on, the whole sensor may be given either in sensor pixels, 1280 by 1024,
// or in frame pixels, 640 by 512; both switch the region off.
INSTANTIATE_TEST_SUITE_P(
    Regions, PlacementTest,
    ::testing::Values(
        Placement{"Unbinned", "mono", false, 8, 8, 640, 480, 8, 8, 640, 480, true},
        Placement{"Binned", "mono", true, 8, 8, 320, 240, 16, 16, 640, 480, true},
        Placement{"BinnedToTheRightEdge", "mono", true, 8, 8, 632, 480, 16, 16, 1264, 960, true},
        Placement{"BinnedWholeSensor", "mono", true, 0, 0, 1280, 1024, 0, 0, 1280, 1024, false},
        Placement{"BinnedWholeFrame", "mono", true, 0, 0, 640, 512, 0, 0, 1280, 1024, false},
        Placement{"ToTheRightEdge", "mono", false, 1180, 0, 100, 100, 1180, 0, 100, 100, true},
        Placement{"ToTheBottomEdge", "color-roi", false, 0, 999, 640, 201, 0, 999, 640, 201, true},
        Placement{"BinnedToTheBottomEdge", "color-roi", true, 10, 580, 100, 20, 20, 1160, 200, 40,
                  true}),
    [](const auto& info) { return std::string(info.param.what); });

// A region as given to SetRoi that does not lie within the (binned) frame.
struct OffFrame {
    const char* what;
    const char* model;
    bool binning;
    // Counted in pixels of the frame, which is half the sensor in each direction when binning is
    // on.
    uint32_t x, y, w, h;
};

class OffFrameTest : public SimTest, public ::testing::WithParamInterface<OffFrame> {};

// A region that does not lie within the (binned) frame cannot be read out: it is refused and
// the region read before stays, so that no frame shows another part of the sensor than the one
// asked for.
TEST_P(OffFrameTest, IsRefusedAndKeepsTheRegionBefore) {
    const OffFrame& c = GetParam();
    OpenedCamera cam(c.model);
    const Model m = CurrentModel();
    if (c.binning) {
        ASSERT_EQ(SetBinningScanMode(cam, 0, 16, 0, 0, m.sensorWidth / 2, m.sensorHeight / 2), 1);
    }
    const uint32_t factor = c.binning ? 2 : 1;
    // A small valid region to fall back on. It differs from the full frame and from the rows of
    // the table, so a refused call that reset the region, or moved the new one into place, would
    // show below.
    ASSERT_EQ(SetRoi(cam, 0, 1, 8, 8, 32, 24), 1);
    EXPECT_EQ(SetRoi(cam, 0, 1, c.x, c.y, c.w, c.h), 0);
    const DriverState s = *State();
    // The earlier region in sensor pixels: with binning, 8, 8, 32, 24 is held as 16, 16, 64, 48.
    EXPECT_EQ((std::array<uint32_t, 4>{s.regionX, s.regionY, s.regionWidth, s.regionHeight}),
              (std::array<uint32_t, 4>{8 * factor, 8 * factor, 32 * factor, 24 * factor}));
    // No factor here, because the frame is counted after binning: 64 / 2 = 32 and 48 / 2 = 24.
    EXPECT_EQ(s.frameWidth, 32u);
    EXPECT_EQ(s.frameHeight, 24u);
}

// Several rows miss by a single pixel: 1000 + 201 = 1201 of 1200 rows, widths of 1281 and 641, a
// height of 513, and origins at 640 and 512, the first positions off the binned frame.
// BinnedPastTheRightEdge would fit if its numbers were sensor pixels, as 8 + 640 = 648 is below
// 1280, but in the binned frame it passes 640. In the last row 2 * 0x80000000 becomes 0 in 32
// bits, which would look like a region at the left edge.
INSTANTIATE_TEST_SUITE_P(
    Regions, OffFrameTest,
    ::testing::Values(OffFrame{"PastTheRightEdge", "mono", false, 1270, 0, 100, 100},
                      OffFrame{"PastTheBottomEdge", "color-roi", false, 0, 1000, 640, 201},
                      OffFrame{"WiderThanTheSensor", "mono", false, 0, 0, 1281, 16},
                      OffFrame{"Empty", "mono", false, 8, 8, 0, 16},
                      OffFrame{"BinnedPastTheRightEdge", "mono", true, 8, 8, 640, 480},
                      OffFrame{"BinnedPastTheBottomEdge", "color-roi", true, 10, 590, 100, 20},
                      OffFrame{"BinnedWiderThanTheFrame", "mono", true, 0, 0, 641, 480},
                      OffFrame{"BinnedTallerThanTheFrame", "mono", true, 0, 0, 320, 513},
                      OffFrame{"BinnedOriginOffTheFrame", "mono", true, 640, 0, 16, 16},
                      OffFrame{"BinnedOriginBelowTheFrame", "mono", true, 0, 512, 16, 16},
                      // Twice this origin wraps a 32-bit number.
                      OffFrame{"BinnedOriginThatWraps", "mono", true, 0x80000000u, 0, 16, 16}),
    [](const auto& info) { return std::string(info.param.what); });

struct Refusal {
    const char* what;
    const char* model;
    // Takes the handle as an argument because the table is built before any camera is open; the
    // test passes in the one it opened. The result is the return value of the Set call.
    std::function<int32_t(BrCamHandle)> call;
};

class RefusalTest : public SimTest, public ::testing::WithParamInterface<Refusal> {};

// A refused value returns 0 and leaves the camera exactly as it was.
TEST_P(RefusalTest, IsRefusedWithoutChange) {
    OpenedCamera cam(GetParam().model);
    // Has to be a copy taken before the call, or the comparisons would set the new state against
    // itself.
    const DriverState before = *State();
    // EXPECT rather than ASSERT, so that a call wrongly accepted still goes on to show which
    // fields it changed.
    EXPECT_EQ(GetParam().call(cam), 0);
    const DriverState after = *State();
    EXPECT_EQ(after.exposureClock, before.exposureClock);
    EXPECT_EQ(after.shutterGain, before.shutterGain);
    EXPECT_EQ(after.alcMode, before.alcMode);
    EXPECT_EQ(after.whiteBalanceMode, before.whiteBalanceMode);
    EXPECT_EQ(after.wbGains.r, before.wbGains.r);
    EXPECT_EQ(after.wbGains.b, before.wbGains.b);
    EXPECT_EQ(after.clockMode, before.clockMode);
    EXPECT_EQ(after.scanMode, before.scanMode);
    EXPECT_EQ(after.pixelFormat, before.pixelFormat);
    EXPECT_EQ(after.frameWidth, before.frameWidth);
    EXPECT_EQ(after.frameHeight, before.frameHeight);
    EXPECT_EQ(after.regionX, before.regionX);
}

// Where a limit is tested, the value is the first one outside it: gains of 127 and 641, shutter
// gains of 127 and 513, an exposure of 200001 clocks. Other rows keep the rest of the call
// acceptable so that one thing alone is refused: 800 by 600 is exactly half of the color sensor,
// so that row fails for lack of binning, not for its size. In RegionWrapsAround, 0xFFFFFFF0 + 0x20
// comes to 0x10 in 32 bits, so a plain sum would seem to lie on the sensor.
INSTANTIATE_TEST_SUITE_P(
    Values, RefusalTest,
    ::testing::Values(
        Refusal{"AlcMode4", "mono", [](BrCamHandle h) { return SetAlcMode(h, 4); }},
        Refusal{"WhiteBalanceMode4", "color",
                [](BrCamHandle h) { return SetWhiteBalanceMode(h, 4); }},
        Refusal{"WhiteBalanceOnMono", "mono",
                [](BrCamHandle h) { return SetWhiteBalanceMode(h, 1); }},
        Refusal{"WhiteBalanceGainOnMono", "mono",
                [](BrCamHandle h) { return SetWhiteBalanceGain(h, 256, 256, 256, 256); }},
        Refusal{"WhiteBalanceGainLow", "color",
                [](BrCamHandle h) { return SetWhiteBalanceGain(h, 127, 256, 256, 256); }},
        Refusal{"WhiteBalanceGainHigh", "color",
                [](BrCamHandle h) { return SetWhiteBalanceGain(h, 256, 256, 256, 641); }},
        Refusal{"ClockMode3", "color", [](BrCamHandle h) { return SetClockMode(h, 3, 0); }},
        Refusal{"PixelFormat2", "mono", [](BrCamHandle h) { return SetPreviewPixelFormat(h, 2); }},
        Refusal{"PixelFormat0", "color", [](BrCamHandle h) { return SetPreviewPixelFormat(h, 0); }},
        Refusal{"ScanMode1", "mono",
                [](BrCamHandle h) { return SetBinningScanMode(h, 0, 1, 0, 0, 1280, 1024); }},
        Refusal{"ScanMode16WithoutBinning", "color",
                [](BrCamHandle h) { return SetBinningScanMode(h, 0, 16, 0, 0, 800, 600); }},
        Refusal{"ScanModeLargerThanSensor", "mono",
                [](BrCamHandle h) { return SetBinningScanMode(h, 0, 16, 0, 0, 1280, 1024); }},
        Refusal{"ScanModeZeroSize", "mono",
                [](BrCamHandle h) { return SetBinningScanMode(h, 0, 0, 0, 0, 0, 1024); }},
        Refusal{"RegionWiderThanSensor", "mono",
                [](BrCamHandle h) { return SetRoi(h, 0, 1, 0, 0, 1281, 480); }},
        Refusal{"RegionTallerThanSensor", "color-roi",
                [](BrCamHandle h) { return SetRoi(h, 0, 1, 0, 0, 640, 1201); }},
        Refusal{"RegionStartsPastRightEdge", "mono",
                [](BrCamHandle h) { return SetRoi(h, 0, 1, 1280, 0, 64, 64); }},
        Refusal{"RegionStartsPastBottomEdge", "color-roi",
                [](BrCamHandle h) { return SetRoi(h, 0, 1, 0, 1200, 64, 64); }},
        Refusal{"RegionWrapsAround", "mono",
                [](BrCamHandle h) { return SetRoi(h, 0, 1, 0xFFFFFFF0u, 0, 0x20, 16); }},
        Refusal{"RegionEmpty", "mono", [](BrCamHandle h) { return SetRoi(h, 0, 1, 8, 8, 0, 480); }},
        Refusal{"RegionIndexPastCount", "color-roi",
                [](BrCamHandle h) { return SetRoi(h, 4, 1, 0, 0, 64, 64); }},
        Refusal{"RegionEnableTwo", "mono",
                [](BrCamHandle h) { return SetRoi(h, 0, 2, 0, 0, 64, 64); }},
        Refusal{"ShutterGainBelowRange", "mono",
                [](BrCamHandle h) { return SetShutterGain(h, 127); }},
        Refusal{"ShutterGainAboveRange", "color",
                [](BrCamHandle h) { return SetShutterGain(h, 513); }},
        Refusal{"ExposureClockZero", "mono", [](BrCamHandle h) { return SetExposureClock(h, 0); }},
        Refusal{"ExposureClockAboveMax", "mono",
                [](BrCamHandle h) { return SetExposureClock(h, 200001); }}),
    [](const auto& info) { return std::string(info.param.what); });

// A clock lasts 1 microsecond in the mode the camera opens with, so 10000 clocks are 0.01 s and
// 0.0125 s are 12500 clocks. The conversions read the clock mode in force at the time of the call.
TEST_F(StateTest, ExposureClockConvertsBothWaysPerClockMode) {
    OpenedCamera cam("mono");
    float seconds = 0;
    uint32_t clock = 0;
    ASSERT_EQ(ExposureClockToTime(cam, 10000, &seconds), 1);
    EXPECT_FLOAT_EQ(seconds, 0.01f);
    ASSERT_EQ(ExposureTimeToClock(cam, 0.0125f, &clock), 1);
    EXPECT_EQ(clock, 12500u);
    // From here a clock lasts 2 microseconds, so the same 10000 clocks make 0.02 s.
    ASSERT_EQ(SetClockMode(cam, 1, 0), 1);
    ASSERT_EQ(ExposureClockToTime(cam, 10000, &seconds), 1);
    EXPECT_FLOAT_EQ(seconds, 0.02f);
    ASSERT_EQ(ExposureTimeToClock(cam, 0.02f, &clock), 1);
    EXPECT_EQ(clock, 10000u);
    // Out-of-range times come back as the nearest clock the camera can run.
    ASSERT_EQ(ExposureTimeToClock(cam, 100.0f, &clock), 1);
    EXPECT_EQ(clock, 200000u);
    ASSERT_EQ(ExposureTimeToClock(cam, 0.0f, &clock), 1);
    EXPECT_EQ(clock, 32u);
    // Negative times and NaN are refused instead of being brought into range. NaN needs its own
    // case because every ordered comparison with it is false, so a test for negative values alone
    // lets it through.
    EXPECT_EQ(ExposureTimeToClock(cam, -0.01f, &clock), 0);
    EXPECT_EQ(ExposureTimeToClock(cam, std::numeric_limits<float>::quiet_NaN(), &clock), 0);
}

// The reported rate is the lower of the readout rate and one over the exposure time: 5 ms would
// allow 200 frames per second but the readout holds it at 60, while 0.1 s gives 10 and 0.2 s gives
// 5.
TEST_F(StateTest, FrameRateFollowsTheExposureOnceItIsLongerThanTheReadout) {
    OpenedCamera cam("mono");
    float fps = 0;
    ASSERT_EQ(SetExposureClock(cam, 5000), 1);  // 5 ms, shorter than the 1/60 s readout
    ASSERT_EQ(GetOutputFps(cam, &fps), 1);
    EXPECT_FLOAT_EQ(fps, 60.0f);
    ASSERT_EQ(SetExposureClock(cam, 100000), 1);  // 100 ms
    ASSERT_EQ(GetOutputFps(cam, &fps), 1);
    EXPECT_FLOAT_EQ(fps, 10.0f);
    ASSERT_EQ(SetClockMode(cam, 1, 0), 1);  // the same clocks now last 200 ms
    ASSERT_EQ(GetOutputFps(cam, &fps), 1);
    EXPECT_FLOAT_EQ(fps, 5.0f);
}

TEST_F(StateTest, TransferStartsAndStopsAnyNumberOfTimes) {
    OpenedCamera cam("mono");
    // Stopping a transfer that was never started succeeds as well.
    EXPECT_EQ(StopTransfer(cam), 1);
    EXPECT_EQ(StartTransfer(cam), 1);
    EXPECT_EQ(StartTransfer(cam), 1);
    EXPECT_TRUE(State()->transferring);
    // One stop ends the transfer after two starts, so the starts are not counted.
    EXPECT_EQ(StopTransfer(cam), 1);
    EXPECT_FALSE(State()->transferring);
    // A single snapshot needs no transfer.
    EXPECT_EQ(Snapshot(cam).status, 1);
}

TEST_F(StateTest, ForcedModesReadBackUnchanged) {
    OpenedCamera cam("color");
    // ForceRawMode puts in values that the Set operations refuse, such as clock mode 3, to show
    // that the Get operations pass on what the camera holds without checking or correcting it.
    ASSERT_TRUE(ForceRawMode(RawMode::AlcMode, 7));
    ASSERT_TRUE(ForceRawMode(RawMode::WhiteBalanceMode, 5));
    ASSERT_TRUE(ForceRawMode(RawMode::ClockMode, 3));
    ASSERT_TRUE(ForceRawMode(RawMode::ScanMode, 4));
    uint8_t alc = 0, wb = 0;
    uint16_t scan = 0;
    uint32_t clock = 0, frequency = 0;
    ASSERT_EQ(GetAlcMode(cam, &alc), 1);
    ASSERT_EQ(GetWhiteBalanceMode(cam, &wb), 1);
    ASSERT_EQ(GetClockMode(cam, &clock, &frequency), 1);
    ASSERT_EQ(GetBinningScanMode(cam, 0, &scan, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(alc, 7);
    EXPECT_EQ(wb, 5);
    EXPECT_EQ(clock, 3u);
    EXPECT_EQ(scan, 4);
    // The camera still delivers: an unknown scan mode reads out at full resolution.
    Frame f = Snapshot(cam);
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.delivered, 1600u * 1200u * 4u);
    Reset();
    // A mode can be forced only on an open camera, and Reset has just taken this one away. The
    // destructor of cam then calls CloseCamera on the old handle, which merely returns 0.
    EXPECT_FALSE(ForceRawMode(RawMode::AlcMode, 0));
}

// Every operation with an out-pointer, called with the pointer it needs set to null.
TEST_F(StateTest, NullOutPointersFailCleanly) {
    OpenedCamera cam("color-roi");
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    std::vector<uint8_t> buffer(1920 * 1200 * 4);
    // The lambdas capture by reference and run in the loop below, while cam and the outputs still
    // exist. Sharing u32 among several outputs is fine, as only the return value counts. The text
    // beside each call names it when it fails.
    const std::vector<std::pair<const char*, std::function<int32_t()>>> calls{
        {"GetColorArray", [&] { return GetColorArray(cam, nullptr); }},
        {"TakeRawSnapshot buffer",
         [&] { return TakeRawSnapshot(cam, nullptr, 100, &u32, &u32, 1000); }},
        {"GetBinningScanMode",
         [&] { return GetBinningScanMode(cam, 0, nullptr, &u32, &u32, &u32, &u32); }},
        {"GetWhiteBalanceMode", [&] { return GetWhiteBalanceMode(cam, nullptr); }},
        {"GetWhiteBalanceGain",
         [&] { return GetWhiteBalanceGain(cam, &u16, &u16, nullptr, &u16); }},
        {"GetShutterGain", [&] { return GetShutterGain(cam, nullptr); }},
        {"GetAlcMode", [&] { return GetAlcMode(cam, nullptr); }},
        {"GetClockMode mode", [&] { return GetClockMode(cam, nullptr, &u32); }},
        {"GetClockMode frequency", [&] { return GetClockMode(cam, &u32, nullptr); }},
        {"GetGainControlRange", [&] { return GetGainControlRange(cam, &u16, nullptr); }},
        {"GetOutputFps", [&] { return GetOutputFps(cam, nullptr); }},
        {"GetMaxExposureClock", [&] { return GetMaxExposureClock(cam, nullptr); }},
        {"GetExposureClock", [&] { return GetExposureClock(cam, nullptr); }},
        {"ExposureTimeToClock", [&] { return ExposureTimeToClock(cam, 0.01f, nullptr); }},
        {"ExposureClockToTime", [&] { return ExposureClockToTime(cam, 100, nullptr); }},
        {"GetProductName", [&] { return GetProductName(cam, nullptr, 255); }},
        {"GetPreviewDataSize width",
         [&] { return GetPreviewDataSize(cam, &u32, nullptr, &u32, &u32); }},
        {"GetPreviewDataSize height",
         [&] { return GetPreviewDataSize(cam, &u32, &u32, nullptr, &u32); }},
        {"GetRoiCount", [&] { return GetRoiCount(cam, nullptr); }},
    };
    for (const auto& [what, call] : calls) EXPECT_EQ(call(), 0) << what;
    // The outputs a caller may leave out are optional.
    EXPECT_EQ(TakeRawSnapshot(cam, buffer.data(), static_cast<uint32_t>(buffer.size()), nullptr,
                              nullptr, 1000),
              1);
    // The byte count and the pitch may be left out, whereas the width and the height are required,
    // as the table above shows.
    EXPECT_EQ(GetPreviewDataSize(cam, nullptr, &u32, &u32, nullptr), 1);
}

// Every operation but OpenCamera, run on a handle that is not (or no longer) an open camera.
class BadHandleTest : public SimTest, public ::testing::WithParamInterface<const char*> {
protected:
    // Makes the handle of the kind the parameter names. A closed handle was given up by
    // CloseCamera, while a stale one lost its camera to Reset without being closed.
    BrCamHandle Handle() {
        const std::string kind = GetParam();
        if (kind == "null") return nullptr;
        if (kind == "made-up") return reinterpret_cast<BrCamHandle>(&madeUp_);
        BrCamHandle h = OpenCamera(0);
        if (kind == "closed") CloseCamera(h);
        if (kind == "stale") Reset();
        return h;
    }
    // Lends its address to the made-up handle. As a member it lives as long as the test, so the
    // address cannot be that of a camera.
    int madeUp_ = 0;
};

TEST_P(BadHandleTest, EveryOperationFailsCleanly) {
    const BrCamHandle h = Handle();
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    float f = 0;
    uint8_t u8 = 0;
    char name[255];
    std::vector<uint8_t> buffer(16);
    // A braced list is evaluated from left to right, so the calls run in the order written. That
    // order has to follow OperationNames, or a failure is reported under the wrong name.
    const std::vector<int32_t> statuses{
        CloseCamera(h),
        GetColorArray(h, &u16),
        TakeRawSnapshot(h, buffer.data(), 16, &u32, &u32, 10),
        StartTransfer(h),
        StopTransfer(h),
        SetBinningScanMode(h, 0, 0, 0, 0, 64, 64),
        GetBinningScanMode(h, 0, &u16, &u32, &u32, &u32, &u32),
        SetPreviewPixelFormat(h, 1),
        SetWhiteBalanceMode(h, 1),
        GetWhiteBalanceMode(h, &u8),
        SetWhiteBalanceGain(h, 256, 256, 256, 256),
        GetWhiteBalanceGain(h, &u16, &u16, &u16, &u16),
        SetShutterGain(h, 200),
        GetShutterGain(h, &u16),
        SetAlcMode(h, 0),
        GetAlcMode(h, &u8),
        SetTargetBrightness(h, 128, 0, 0),
        SetClockMode(h, 0, 0),
        GetClockMode(h, &u32, &u32),
        GetGainControlRange(h, &u16, &u16),
        GetOutputFps(h, &f),
        GetMaxExposureClock(h, &u32),
        SetExposureClock(h, 100),
        GetExposureClock(h, &u32),
        ExposureTimeToClock(h, 0.01f, &u32),
        ExposureClockToTime(h, 100, &f),
        GetProductName(h, name, sizeof name),
        GetPreviewDataSize(h, &u32, &u32, &u32, &u32),
        SetRoi(h, 0, 1, 0, 0, 64, 64),
        GetRoiCount(h, &u32),
    };
    // Must be raised along with the list when an operation is added. It stops the test before the
    // loop if the two disagree.
    ASSERT_EQ(statuses.size(), 30u);
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        // The names start with OpenCamera, which takes no handle and is not in the list, hence i +
        // 1.
        EXPECT_EQ(statuses[i], 0) << OperationNames()[i + 1];
    }
}

INSTANTIATE_TEST_SUITE_P(Handles, BadHandleTest,
                         ::testing::Values("null", "made-up", "closed", "stale"),
                         [](const auto& info) {
                             // Test names may not contain a hyphen, so made-up is turned into
                             // madeUp.
                             std::string name = info.param;
                             return name == "made-up" ? std::string("madeUp") : name;
                         });

}  // namespace
}  // namespace brcamsim::test
