// Frames: size per geometry and pixel format, a moving non-constant scene, gains, noise, binning.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <string>
#include <tuple>

#include "tests/sim/SimTestSupport.h"

namespace brcamsim::test {
namespace {

// A lane is the byte position inside a pixel, so stepping by bytesPerPixel visits one channel
// only. The result is the population deviation of that channel in grey levels; the divisor of at
// least 1 keeps an empty buffer from dividing zero by zero.
double StdDev(const std::vector<uint8_t>& bytes, unsigned bytesPerPixel, unsigned lane) {
    const double mean = LaneMean(bytes, bytesPerPixel, lane);
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = lane; i < bytes.size(); i += bytesPerPixel, ++n) {
        sum += (bytes[i] - mean) * (bytes[i] - mean);
    }
    return std::sqrt(sum / std::max<std::size_t>(1, n));
}

// Makes the picture a pure function of the settings, for comparisons between frames.
void SwitchNoiseOff() {
    // Works on a copy of whichever model is current, so a test that wants a particular model calls
    // SelectModel first. A failed ASSERT here leaves only this helper; the calling test goes on.
    Model m = CurrentModel();
    m.noise = false;
    ASSERT_TRUE(SetModel(m));
}

// The fields from what to h describe the settings to apply, and the last three the frame that must
// come out. Zero in pixelFormat or w means that the setting is never touched, so the model's
// default is what gets tested.
struct GeometryCase {
    const char* what;
    const char* model;
    bool binning;
    int32_t pixelFormat;  // 0: the model's own
    uint32_t x, y, w, h;  // region in pixels of the (binned) frame; w == 0: none
    uint32_t width, height, bytesPerPixel;
};

class GeometryTest : public SimTest, public ::testing::WithParamInterface<GeometryCase> {
protected:
    // Binning goes first because the region is given in pixels of the binned frame; with the order
    // reversed, the same numbers would be read against the full sensor.
    void Configure(BrCamHandle cam) {
        const GeometryCase& c = GetParam();
        if (c.binning) {
            const Model m = CurrentModel();
            ASSERT_EQ(SetBinningScanMode(cam, 0, 16, 0, 0, m.sensorWidth / 2, m.sensorHeight / 2),
                      1);
        }
        if (c.pixelFormat != 0) {
            ASSERT_EQ(SetPreviewPixelFormat(cam, c.pixelFormat), 1);
        }
        if (c.w != 0) {
            ASSERT_EQ(SetRoi(cam, 0, 1, c.x, c.y, c.w, c.h), 1);
        }
    }
};

TEST_P(GeometryTest, FrameHasTheSizeTheDriverReports) {
    const GeometryCase& c = GetParam();
    OpenedCamera cam(c.model);
    Configure(cam);
    uint32_t bytes = 0, width = 0, height = 0, pitch = 0;
    ASSERT_EQ(GetPreviewDataSize(cam, &bytes, &width, &height, &pitch), 1);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    // Rows are packed without padding, so the pitch is the width in bytes. The colour region of
    // 101 x 77 pixels has a pitch of 404 and 404 * 77 = 31108 bytes in all.
    EXPECT_EQ(pitch, c.width * c.bytesPerPixel);
    EXPECT_EQ(bytes, c.width * c.height * c.bytesPerPixel);
    const Frame f = Snapshot(cam);
    ASSERT_EQ(f.status, 1);
    // The size reported before the snapshot must be the size delivered, since a caller allocates
    // its buffer from the reported one.
    EXPECT_EQ(f.delivered, bytes);
}

TEST_P(GeometryTest, SceneIsNotConstantAndMoves) {
    const GeometryCase& c = GetParam();
    OpenedCamera cam(c.model);
    Configure(cam);
    const Frame first = Snapshot(cam);
    const Frame second = Snapshot(cam);
    ASSERT_EQ(first.status, 1);
    ASSERT_EQ(second.status, 1);
    EXPECT_EQ(second.number, first.number + 1);
    // The limit is as high as the largest rms that NoiseIsSeededAndRealistic accepts for noise, so
    // a flat mono picture with only noise on it should not pass as a scene.
    EXPECT_GT(StdDev(first.bytes, c.bytesPerPixel, 0), 5.0);
    EXPECT_NE(first.bytes, second.bytes);
}

// The edge case ends exactly on the binned frame: 8 + 632 = 640 and 8 + 504 = 512.
// MonoWholeSensorBinned asks for 1280 x 1024 while binned, and the driver must accept that and
// deliver the whole binned frame of 640 x 512. The first string becomes part of the test name, so
// it must be unique and free of punctuation.
INSTANTIATE_TEST_SUITE_P(
    Geometries, GeometryTest,
    ::testing::Values(
        GeometryCase{"MonoFull", "mono", false, 0, 0, 0, 0, 0, 1280, 1024, 1},
        GeometryCase{"MonoBinned", "mono", true, 0, 0, 0, 0, 0, 640, 512, 1},
        GeometryCase{"MonoRegion", "mono", false, 0, 8, 8, 640, 480, 640, 480, 1},
        GeometryCase{"MonoRegionBinned", "mono", true, 0, 8, 8, 320, 240, 320, 240, 1},
        GeometryCase{"MonoRegionBinnedToTheEdge", "mono", true, 0, 8, 8, 632, 504, 632, 504, 1},
        GeometryCase{"MonoWholeSensorBinned", "mono", true, 0, 0, 0, 1280, 1024, 640, 512, 1},
        GeometryCase{"MonoAsBgr", "mono", false, 8, 0, 0, 0, 0, 1280, 1024, 4},
        GeometryCase{"ColorFull", "color", false, 0, 0, 0, 0, 0, 1600, 1200, 4},
        GeometryCase{"ColorAsMono", "color", false, 1, 0, 0, 0, 0, 1600, 1200, 1},
        GeometryCase{"ColorRoiFull", "color-roi", false, 0, 0, 0, 0, 0, 1920, 1200, 4},
        GeometryCase{"ColorRoiBinned", "color-roi", true, 0, 0, 0, 0, 0, 960, 600, 4},
        GeometryCase{"ColorRoiOddRegion", "color-roi", false, 0, 3, 5, 101, 77, 101, 77, 4},
        GeometryCase{"ColorRoiOddRegionBinned", "color-roi", true, 0, 3, 5, 101, 77, 101, 77, 4},
        GeometryCase{"ColorRoiRegionMono", "color-roi", false, 1, 1200, 600, 700, 600, 700, 600,
                     1}),
    [](const auto& info) { return std::string(info.param.what); });

// Holds no expected size or content: the reference picture comes from a second camera without a
// region.
struct CropCase {
    const char* what;
    const char* model;
    bool binning;
    int32_t pixelFormat;  // 0: the model's own
    uint32_t x, y, w, h;  // region in pixels of the (binned) frame
};

class RegionCropTest : public SimTest, public ::testing::WithParamInterface<CropCase> {};

// Two cameras of one model see the same scene at the same frame number, so a region of one
// must show exactly that part of the other's full frame.
TEST_P(RegionCropTest, RegionShowsThatPartOfTheFullFrame) {
    const CropCase& c = GetParam();
    SelectModel(c.model);
    // Rows are compared byte for byte below, so the picture may depend on nothing but the scene
    // and the settings. This has to follow SelectModel, because it edits the current model.
    SwitchNoiseOff();
    OpenedCamera full(c.model);
    OpenedCamera region(c.model);
    const uint32_t factor = c.binning ? 2 : 1;
    const Model m = CurrentModel();
    // Both cameras get the same binning and pixel format, which leaves the region as the only
    // difference between their frames.
    for (BrCamHandle cam : {full.get(), region.get()}) {
        if (c.binning) {
            ASSERT_EQ(SetBinningScanMode(cam, 0, 16, 0, 0, m.sensorWidth / 2, m.sensorHeight / 2),
                      1);
        }
        if (c.pixelFormat != 0) {
            ASSERT_EQ(SetPreviewPixelFormat(cam, c.pixelFormat), 1);
        }
    }
    ASSERT_EQ(SetRoi(region, 0, 1, c.x, c.y, c.w, c.h), 1);
    const Frame whole = Snapshot(full);
    const Frame part = Snapshot(region);
    // The scene moves with the frame number, and each camera is on its first snapshot here. An
    // extra snapshot on just one of them would break the comparison.
    ASSERT_EQ(whole.number, part.number);
    // The state is read after the snapshot, so it describes the frame just taken. Bytes per pixel
    // follow from it: 31108 bytes for 101 x 77 pixels give 4.
    const DriverState read = *State(region);
    const uint32_t bpp = read.frameBytes / (read.frameWidth * read.frameHeight);
    // Evaluated from left to right: a binned mono row is 1280 / 2 * 1 = 640 bytes.
    const uint32_t fullPitch = m.sensorWidth / factor * bpp;
    // The frame has the size asked for and shows the part of the sensor the driver reports.
    ASSERT_EQ(part.bytes.size(), std::size_t{c.w} * c.h * bpp);
    // The driver reports its region in sensor pixels even when binning, so a binned width of 320
    // reads back as 640.
    ASSERT_EQ(read.regionWidth, c.w * factor);
    ASSERT_EQ(read.regionHeight, c.h * factor);
    // The origin is taken from the driver and not from the case, so the comparison holds even if
    // the driver places the region somewhere other than asked. Dividing by the factor turns sensor
    // pixels into pixels of the full frame.
    const uint32_t x = read.regionX / factor, y = read.regionY / factor;
    std::size_t mismatches = 0;
    for (uint32_t row = 0; row < c.h; ++row) {
        // The full frame is indexed with its own pitch, while the region's rows lie back to back.
        // For a reported sensor origin of 200, 80 with mono binning, x is 100 and y is 40, so row
        // 0 starts at 40 * 640 + 100 = 25700.
        const uint8_t* expected = whole.bytes.data() + (y + row) * fullPitch + x * bpp;
        const uint8_t* actual = part.bytes.data() + std::size_t{row} * c.w * bpp;
        // Adds one for each row that differs, however many of its bytes do, so a wrong region
        // gives one failure with a row count and not hundreds of messages.
        mismatches += std::memcmp(expected, actual, c.w * bpp) != 0;
    }
    EXPECT_EQ(mismatches, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Crops, RegionCropTest,
    ::testing::Values(CropCase{"Mono", "mono", false, 0, 8, 8, 640, 480},
                      CropCase{"MonoOdd", "mono", false, 0, 3, 7, 333, 101},
                      CropCase{"MonoBinned", "mono", true, 0, 100, 40, 320, 240},
                      CropCase{"MonoBinnedToTheEdge", "mono", true, 0, 8, 8, 632, 504},
                      CropCase{"Color", "color-roi", false, 0, 64, 32, 640, 480},
                      CropCase{"ColorOdd", "color-roi", false, 0, 3, 5, 101, 77},
                      CropCase{"ColorOddMono", "color-roi", false, 1, 1, 1, 99, 99},
                      CropCase{"ColorBinned", "color-roi", true, 0, 40, 20, 320, 240},
                      CropCase{"ColorBinnedOdd", "color-roi", true, 0, 3, 5, 101, 77},
                      CropCase{"ColorCounter", "color-roi", false, 0, 50, 30, 400, 100}),
    [](const auto& info) { return std::string(info.param.what); });

// The parameters are the model name and the region's x origin in binned pixels.
class BinnedSumTest : public SimTest,
                      public ::testing::WithParamInterface<std::tuple<const char*, uint32_t>> {};

// Each binned pixel is the saturated sum of the 2 x 2 full-resolution pixels under it; the
// region is placed in binned pixels, so it starts at twice its origin on the sensor.
TEST_P(BinnedSumTest, BinnedPixelsSumTheFullResolutionPixels) {
    const auto [model, origin] = GetParam();
    SelectModel(model);
    SwitchNoiseOff();
    OpenedCamera full(model);
    OpenedCamera binned(model);
    const Model m = CurrentModel();
    ASSERT_EQ(SetBinningScanMode(binned, 0, 16, 0, 0, m.sensorWidth / 2, m.sensorHeight / 2), 1);
    // The two origins differ by one, so one is even and the other odd in each case: 20, 21 or 21,
    // 22. Together with the odd size this catches code that rounds a region to even pixels or to
    // the colour pattern.
    const uint32_t x = origin, y = origin + 1, w = 101, h = 77;
    ASSERT_EQ(SetRoi(binned, 0, 1, x, y, w, h), 1);
    const Frame whole = Snapshot(full);
    const Frame sums = Snapshot(binned);
    ASSERT_EQ(whole.number, sums.number);
    // No pixel format is set in this test, so the model's own applies: one byte for a monochrome
    // sensor, four for a colour one.
    const uint32_t bpp = m.colorArray == 1 ? 1 : 4;
    ASSERT_EQ(sums.bytes.size(), std::size_t{w} * h * bpp);
    const std::size_t pitch = std::size_t{m.sensorWidth} * bpp;
    std::size_t mismatches = 0;
    for (uint32_t j = 0; j < h; ++j) {
        for (uint32_t i = 0; i < w; ++i) {
            for (uint32_t lane = 0; lane < bpp; ++lane) {
                int sum = 0;
                for (uint32_t dy = 0; dy < 2; ++dy) {
                    for (uint32_t dx = 0; dx < 2; ++dx) {
                        // With origin 20 the first binned pixel is x = 20, y = 21, so it covers
                        // sensor columns 40 and 41 in rows 42 and 43. On the mono model its first
                        // byte lies at 42 * 1280 + 40 = 53800.
                        sum += whole.bytes[(2 * (y + j) + dy) * pitch + (2 * (x + i) + dx) * bpp +
                                           lane];
                    }
                }
                const int got = sums.bytes[(std::size_t{j} * w + i) * bpp + lane];
                // Four bytes add up to 1020 at most, so the int holds the true sum and the clamp
                // to 255 happens only here. In colour frames each lane is summed by itself.
                mismatches += got != std::min(255, sum);
            }
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

// Combine runs both models at both origins, four tests in all. GoogleTest does not accept a hyphen
// in a test name, so color-roi at 20 becomes colorroiAt20.
INSTANTIATE_TEST_SUITE_P(Origins, BinnedSumTest,
                         ::testing::Combine(::testing::Values("mono", "color-roi"),
                                            ::testing::Values(20u, 21u)),
                         [](const auto& info) {
                             std::string name = std::get<0>(info.param);
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name + "At" + std::to_string(std::get<1>(info.param));
                         });

// The change is a plain function pointer, so the lambdas in the table must not capture anything.
// It returns the driver's own result, where 1 is success.
struct ChangeCase {
    const char* what;
    const char* model;
    int32_t (*change)(BrCamHandle);
};

class SettingsChangeTest : public SimTest, public ::testing::WithParamInterface<ChangeCase> {};

// A camera keeps what it worked out for its settings from frame to frame; after a change its
// next frame must be the one a camera opened with the new settings takes at that frame number,
// noise included (both read the same seeded noise).
TEST_P(SettingsChangeTest, NextFrameShowsTheNewSettings) {
    const ChangeCase& c = GetParam();
    OpenedCamera changed(c.model);
    OpenedCamera fresh(c.model);
    ASSERT_EQ(Snapshot(changed).status, 1);  // frame 1 at the defaults
    ASSERT_EQ(c.change(changed), 1);
    ASSERT_EQ(c.change(fresh), 1);
    ASSERT_EQ(Snapshot(fresh).status, 1);  // frame 1 at the new settings
    const Frame after = Snapshot(changed);
    const Frame expected = Snapshot(fresh);
    ASSERT_EQ(after.status, 1);
    // Both cameras are on their second frame by now. If one of them had skipped or repeated a
    // number, scene and noise would differ for a reason that has nothing to do with the settings.
    ASSERT_EQ(after.number, expected.number);
    ASSERT_EQ(after.bytes.size(), expected.bytes.size());
    EXPECT_TRUE(after.bytes == expected.bytes);
}

// Each change has to move a setting away from the model's default; otherwise the frame would match
// even if the camera went on using its old values. The binning case passes 640 x 512, half of the
// mono sensor each way.
INSTANTIATE_TEST_SUITE_P(
    Changes, SettingsChangeTest,
    ::testing::Values(
        ChangeCase{"Exposure", "mono", [](BrCamHandle h) { return SetExposureClock(h, 4000); }},
        ChangeCase{"Gain", "mono", [](BrCamHandle h) { return SetShutterGain(h, 256); }},
        ChangeCase{"Region", "mono",
                   [](BrCamHandle h) { return SetRoi(h, 0, 1, 64, 33, 333, 101); }},
        ChangeCase{"Binning", "mono",
                   [](BrCamHandle h) { return SetBinningScanMode(h, 0, 16, 0, 0, 640, 512); }},
        ChangeCase{"MonoAsBgr", "mono", [](BrCamHandle h) { return SetPreviewPixelFormat(h, 8); }},
        ChangeCase{"ColourRegion", "color-roi",
                   [](BrCamHandle h) { return SetRoi(h, 0, 1, 3, 5, 101, 77); }},
        ChangeCase{"WhiteBalanceGains", "color-roi",
                   [](BrCamHandle h) { return SetWhiteBalanceGain(h, 300, 256, 256, 420); }},
        ChangeCase{"WhiteBalanceOff", "color",
                   [](BrCamHandle h) { return SetWhiteBalanceMode(h, 0); }},
        ChangeCase{"ColourAsMono", "color",
                   [](BrCamHandle h) { return SetPreviewPixelFormat(h, 1); }}),
    [](const auto& info) { return std::string(info.param.what); });

using FramesTest = SimTest;

TEST_F(FramesTest, NeverWritesPastTheByteCountGiven) {
    OpenedCamera cam("mono");
    ASSERT_EQ(SetRoi(cam, 0, 1, 0, 0, 64, 32), 1);
    const uint32_t frameBytes = 64 * 32;
    // The region makes a frame of 64 * 32 = 2048 bytes, and the 64 bytes behind it are guards. An
    // overrun shows up as a changed guard while still staying inside the vector.
    std::vector<uint8_t> buffer(frameBytes + 64, 0xAB);
    uint32_t delivered = 0, number = 0;
    // A larger buffer gets the frame and nothing more.
    ASSERT_EQ(TakeRawSnapshot(cam, buffer.data(), frameBytes + 64, &delivered, &number, 1000), 1);
    EXPECT_EQ(delivered, frameBytes);
    EXPECT_TRUE(std::all_of(buffer.begin() + frameBytes, buffer.end(),
                            [](uint8_t b) { return b == 0xAB; }));
    // A buffer too small for the frame is refused untouched rather than filled with a part.
    std::fill(buffer.begin(), buffer.end(), 0xCD);
    // An arbitrary mark: the refused call must leave the caller's count as it was, just like the
    // buffer.
    delivered = 77;
    // One byte short, 2047 for a frame of 2048, is the tightest case that must be refused.
    EXPECT_EQ(TakeRawSnapshot(cam, buffer.data(), frameBytes - 1, &delivered, &number, 1000), 0);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xCD; }));
    EXPECT_EQ(delivered, 77u);
    EXPECT_EQ(TakeRawSnapshot(cam, buffer.data(), 0, &delivered, &number, 1000), 0);
}

TEST_F(FramesTest, BgrFramesCarryBlueGreenRedAndAZeroFourthByte) {
    SelectModel("color");
    SwitchNoiseOff();
    // The selection and the noise setting are made before this camera opens, so its first frame
    // already comes from the edited model.
    OpenedCamera cam("color");
    ASSERT_EQ(SetWhiteBalanceMode(cam, 0), 1);  // off: the raw colours of the sensor
    const Frame f = Snapshot(cam);
    ASSERT_EQ(f.status, 1);
    const double blue = LaneMean(f.bytes, 4, 0);
    const double green = LaneMean(f.bytes, 4, 1);
    const double red = LaneMean(f.bytes, 4, 2);
    // The sensor is most sensitive to green, then blue, then red.
    EXPECT_GT(green, blue);
    EXPECT_GT(blue, red);
    // The exact comparison is sound: the bytes are unsigned, so their mean is zero only if every
    // one of them is zero.
    EXPECT_EQ(LaneMean(f.bytes, 4, 3), 0.0);
}

TEST_F(FramesTest, ColourFollowsTheWhiteBalanceGains) {
    SelectModel("color-roi");
    SwitchNoiseOff();
    OpenedCamera cam("color-roi");
    ASSERT_EQ(SetRoi(cam, 0, 1, 0, 0, 1920, 300), 1);  // a band across the whole gradient
    ASSERT_EQ(SetExposureClock(cam, 8000), 1);         // dim enough that nothing saturates much
    // The gains are passed in the order red, green, green, blue. From this call to the next red
    // goes from 128 to 512, four times as much, and blue from 512 to 128, a quarter; green stays
    // at 256.
    ASSERT_EQ(SetWhiteBalanceGain(cam, 128, 256, 256, 512), 1);
    const Frame weakRed = Snapshot(cam);
    ASSERT_EQ(SetWhiteBalanceGain(cam, 512, 256, 256, 128), 1);
    const Frame strongRed = Snapshot(cam);
    ASSERT_EQ(weakRed.status, 1);
    ASSERT_EQ(strongRed.status, 1);
    // The ideal ratio is 4 for red and 0.25 for blue. The limits of 3 and 0.4 leave room for
    // rounding and for pixels that clip at 255.
    EXPECT_GT(LaneMean(strongRed.bytes, 4, 2), 3.0 * LaneMean(weakRed.bytes, 4, 2));
    EXPECT_LT(LaneMean(strongRed.bytes, 4, 0), 0.4 * LaneMean(weakRed.bytes, 4, 0));
    EXPECT_NEAR(LaneMean(strongRed.bytes, 4, 1), LaneMean(weakRed.bytes, 4, 1), 2.0);
    // Off leaves the gains stored but unapplied.
    ASSERT_EQ(SetWhiteBalanceMode(cam, 0), 1);
    const Frame off = Snapshot(cam);
    // With the gains unapplied, red must fall below what the gain of 512 gave, although no gain
    // has been set in between.
    EXPECT_LT(LaneMean(off.bytes, 4, 2), LaneMean(strongRed.bytes, 4, 2));
}

TEST_F(FramesTest, BrightnessFollowsExposureAndGain) {
    SelectModel("mono");
    SwitchNoiseOff();
    OpenedCamera cam("mono");
    ASSERT_EQ(SetExposureClock(cam, 2000), 1);
    const double base = LaneMean(Snapshot(cam).bytes, 1, 0);
    ASSERT_EQ(SetExposureClock(cam, 4000), 1);
    const double doubleExposure = LaneMean(Snapshot(cam).bytes, 1, 0);
    // Exposure goes back to its first value, so that the last measurement differs from the base in
    // gain alone.
    ASSERT_EQ(SetExposureClock(cam, 2000), 1);
    ASSERT_EQ(SetShutterGain(cam, 384), 1);  // three times unity
    const double tripleGain = LaneMean(Snapshot(cam).bytes, 1, 0);
    // A base close to black would make the ratios below a matter of rounding, so the scene has to
    // be bright enough first.
    EXPECT_GT(base, 10.0);
    EXPECT_NEAR(doubleExposure / base, 2.0, 0.15);
    EXPECT_NEAR(tripleGain / base, 3.0, 0.25);
}

TEST_F(FramesTest, BinningAddsFourPixelsAndSaturates) {
    SelectModel("mono");
    SwitchNoiseOff();
    OpenedCamera cam("mono");
    // Short enough that sums of four pixels mostly stay below 255. Clipped sums would pull the
    // ratio of the means below 4.
    ASSERT_EQ(SetExposureClock(cam, 1500), 1);
    const Frame full = Snapshot(cam);
    ASSERT_EQ(SetBinningScanMode(cam, 0, 16, 0, 0, 640, 512), 1);
    const Frame binned = Snapshot(cam);
    // Half the width and half the height leave a quarter of the pixels: 640 * 512 * 4 = 1280 *
    // 1024.
    ASSERT_EQ(binned.delivered * 4, full.delivered);
    EXPECT_NEAR(LaneMean(binned.bytes, 1, 0) / LaneMean(full.bytes, 1, 0), 4.0, 0.25);
    // A long exposure that fills a good part of the well saturates the sums.
    ASSERT_EQ(SetExposureClock(cam, 10000), 1);
    const Frame bright = Snapshot(cam);
    const auto saturated = std::count(bright.bytes.begin(), bright.bytes.end(), 255);
    // The frame is still binned, so it has 327680 bytes and more than 163840 of them must be at
    // 255.
    EXPECT_GT(saturated, static_cast<long>(bright.bytes.size() / 2));
}

TEST_F(FramesTest, NoiseIsSeededAndRealistic) {
    auto firstFrame = [](uint64_t seed) {
        // Reset comes first, then pacing and seed are set again, all before the camera opens.
        // Every call thus starts from the same state and returns frame 1, leaving the seed as the
        // only difference.
        Reset();
        SetPaced(false);
        SetSeed(seed);
        OpenedCamera cam("mono");
        return Snapshot(cam).bytes;
    };
    const std::vector<uint8_t> a = firstFrame(7);
    const std::vector<uint8_t> b = firstFrame(7);
    const std::vector<uint8_t> c = firstFrame(8);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    // The noise is small beside the scene but present in every area.
    Reset();
    SetPaced(false);
    SelectModel("mono");
    SwitchNoiseOff();
    OpenedCamera clean("mono");
    const std::vector<uint8_t> noiseFree = Snapshot(clean).bytes;
    // The loop below indexes both frames by the size of the first one, so unequal sizes must stop
    // the test here.
    ASSERT_EQ(noiseFree.size(), a.size());
    double diff2 = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff2 += (a[i] - noiseFree[i]) * (a[i] - noiseFree[i]);
    // Root mean square over the whole frame, in grey levels. The bytes are promoted to int before
    // the subtraction, so 3 - 5 is -2 and adds 4 instead of wrapping round.
    const double rms = std::sqrt(diff2 / a.size());
    EXPECT_GT(rms, 0.3);
    EXPECT_LT(rms, 5.0);
}

TEST_F(FramesTest, AutomaticShutterDriftsTowardTheTarget) {
    OpenedCamera cam("mono");
    ASSERT_EQ(SetExposureClock(cam, 500), 1);  // far too dark
    ASSERT_EQ(SetTargetBrightness(cam, 128, 0, 0), 1);
    // Measured while the exposure is still the one set by hand; it is the starting point that the
    // automatic has to leave.
    const double dark = LaneMean(Snapshot(cam).bytes, 1, 0);
    ASSERT_EQ(SetAlcMode(cam, 2), 1);
    // The automatic moves gradually from frame to frame, so it gets twenty frames before the
    // result is judged.
    for (int i = 0; i < 20; ++i) ASSERT_EQ(Snapshot(cam).status, 1);
    const double settled = LaneMean(Snapshot(cam).bytes, 1, 0);
    uint32_t clock = 0;
    uint16_t gain = 0;
    ASSERT_EQ(GetExposureClock(cam, &clock), 1);
    ASSERT_EQ(GetShutterGain(cam, &gain), 1);
    EXPECT_LT(dark, 20.0);
    // The window runs from 103 to 153. The lower end lies far above the dark start, so a shutter
    // that never moved cannot pass.
    EXPECT_NEAR(settled, 128.0, 25.0);
    EXPECT_GT(clock, 500u);
    EXPECT_EQ(gain, 128);  // manual gain untouched
}

TEST_F(FramesTest, AutomaticGainDriftsAndFixedModeHoldsStill) {
    OpenedCamera cam("color-roi");
    ASSERT_EQ(SetRoi(cam, 0, 1, 640, 400, 640, 400), 1);  // small frames keep the test quick
    ASSERT_EQ(SetExposureClock(cam, 4000), 1);
    ASSERT_EQ(SetAlcMode(cam, 0), 1);
    // Mode 0 is the control: after five frames the gain must still be the model's 160, which shows
    // that the later rise comes from mode 3.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(Snapshot(cam).status, 1);
    uint16_t gain = 0;
    uint32_t clock = 0;
    ASSERT_EQ(GetShutterGain(cam, &gain), 1);
    EXPECT_EQ(gain, 160);
    ASSERT_EQ(SetAlcMode(cam, 3), 1);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(Snapshot(cam).status, 1);
    ASSERT_EQ(GetShutterGain(cam, &gain), 1);
    ASSERT_EQ(GetExposureClock(cam, &clock), 1);
    EXPECT_GT(gain, 160);
    // Mode 3 works through the gain alone, the mirror image of mode 2 in the test above, where the
    // clock moves and the gain stays.
    EXPECT_EQ(clock, 4000u);
}

TEST_F(FramesTest, AutomaticExposureKeepsTheFrameRate) {
    OpenedCamera cam("mono");
    ASSERT_EQ(SetTargetBrightness(cam, 250, 0, 0), 1);  // asks for more light than there is
    // Mode 1 may move both exposure and gain. With a target of 250 the exposure runs into the
    // limit set by the frame time, and only then does the gain have to rise above its starting
    // value of 128.
    ASSERT_EQ(SetAlcMode(cam, 1), 1);
    for (int i = 0; i < 30; ++i) ASSERT_EQ(Snapshot(cam).status, 1);
    float fps = 0;
    uint16_t gain = 0;
    ASSERT_EQ(GetOutputFps(cam, &fps), 1);
    ASSERT_EQ(GetShutterGain(cam, &gain), 1);
    EXPECT_FLOAT_EQ(fps, 60.0f);
    EXPECT_GT(gain, 128);  // the gain made up for the exposure it could not lengthen
}

TEST_F(FramesTest, OneShotAndAutoWhiteBalanceNeutraliseTheScene) {
    SelectModel("color");
    SwitchNoiseOff();
    OpenedCamera cam("color");
    ASSERT_EQ(SetExposureClock(cam, 200000), 1);
    ASSERT_EQ(SetWhiteBalanceGain(cam, 256, 256, 256, 256), 1);
    // Mode 3 works out the gains within this call: they are read back right below with no snapshot
    // in between. All four start at 256, so a reading above that is a raise.
    ASSERT_EQ(SetWhiteBalanceMode(cam, 3), 1);
    uint16_t r = 0, gr = 0, gb = 0, b = 0;
    ASSERT_EQ(GetWhiteBalanceGain(cam, &r, &gr, &gb, &b), 1);
    EXPECT_GT(r, 300);  // red is the weakest channel of the sensor
    EXPECT_GT(b, 256);
    EXPECT_EQ(gr, 256);
    const Frame f = Snapshot(cam);
    const double green = LaneMean(f.bytes, 4, 1);
    // Neutral means that red and blue have the same mean as green, here to within a tenth.
    EXPECT_NEAR(LaneMean(f.bytes, 4, 2) / green, 1.0, 0.1);
    EXPECT_NEAR(LaneMean(f.bytes, 4, 0) / green, 1.0, 0.1);
    // Auto keeps red and blue to itself: a caller's red is not taken.
    ASSERT_EQ(SetWhiteBalanceMode(cam, 2), 1);
    // Green is taken from the caller while red and blue are not, so gr must read 300 and r must
    // stay above 300 in spite of the 128 passed here.
    ASSERT_EQ(SetWhiteBalanceGain(cam, 128, 300, 300, 128), 1);
    // One frame gives the automatic a chance to act before the gains are read, so the check covers
    // what it keeps while running.
    Snapshot(cam);
    ASSERT_EQ(GetWhiteBalanceGain(cam, &r, &gr, &gb, &b), 1);
    EXPECT_EQ(gr, 300);
    EXPECT_GT(r, 300);
}

}  // namespace
}  // namespace brcamsim::test
