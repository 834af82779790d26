// Camera models: their values through the driver, how one is chosen, and changing model values.
#include <cmath>
#include <cstdlib>
#include <set>

#include "tests/sim/SimTestSupport.h"

namespace brcamsim::test {
namespace {

// The width and height are those of the sensor and also of the default frame, since a newly opened
// camera has neither region nor binning set.
struct ModelCase {
    const char* name;
    uint16_t colorArray;
    uint32_t roiCount;
    uint32_t width;
    uint32_t height;
};

class BuiltInModelTest : public SimTest, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(BuiltInModelTest, ReportsItsValuesThroughTheDriver) {
    const ModelCase& c = GetParam();
    OpenedCamera cam(c.name);
    ASSERT_NE(cam.get(), nullptr);
    uint16_t colorArray = 0;
    uint32_t roiCount = 0, bytes = 0, width = 0, height = 0, pitch = 0;
    ASSERT_EQ(GetColorArray(cam, &colorArray), 1);
    ASSERT_EQ(GetRoiCount(cam, &roiCount), 1);
    ASSERT_EQ(GetPreviewDataSize(cam, &bytes, &width, &height, &pitch), 1);
    EXPECT_EQ(colorArray, c.colorArray);
    EXPECT_EQ(roiCount, c.roiCount);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    const uint32_t bytesPerPixel = c.colorArray == 1 ? 1 : 4;
    EXPECT_EQ(pitch, width * bytesPerPixel);
    // Checked against the reported pitch and height, which ties the driver's values to each other:
    // the color model gives 6400 * 1200 = 7680000 bytes.
    EXPECT_EQ(bytes, pitch * height);
}

// The values the camera reads while it initializes must make a usable camera.
TEST_P(BuiltInModelTest, GivesTheCameraUsableRanges) {
    OpenedCamera cam(GetParam().name);
    uint16_t low = 0, high = 0;
    ASSERT_EQ(GetGainControlRange(cam, &low, &high), 1);
    // Each model's gain range has to lie within 128 to 640, and the strict comparison below also
    // rules out a range of a single value.
    EXPECT_GE(low, 128);
    EXPECT_LE(high, 640);
    EXPECT_LT(low, high);
    uint32_t maxClock = 0;
    float maxSeconds = 0.0f;
    ASSERT_EQ(GetMaxExposureClock(cam, &maxClock), 1);
    ASSERT_EQ(ExposureClockToTime(cam, maxClock, &maxSeconds), 1);
    EXPECT_GT(maxSeconds, 0.05f);
    // Even at the slowest clock the longest exposure fits the camera's 1 s snapshot timeout.
    ASSERT_EQ(SetClockMode(cam, 2, 0), 1);
    // The same clock count is converted again because its length in seconds depends on the clock
    // mode. The first conversion used the default mode.
    ASSERT_EQ(ExposureClockToTime(cam, maxClock, &maxSeconds), 1);
    EXPECT_LT(maxSeconds, 1.0f);
    float fps = 0.0f;
    ASSERT_EQ(GetOutputFps(cam, &fps), 1);
    EXPECT_GT(fps, 1.0f);
    // Only colour models have white balance gains to check, so the mono model skips this part.
    if (GetParam().colorArray != 1) {
        uint16_t r = 0, gr = 0, gb = 0, b = 0;
        ASSERT_EQ(GetWhiteBalanceGain(cam, &r, &gr, &gb, &b), 1);
        for (uint16_t g : {r, gr, gb, b}) {
            EXPECT_GE(g, 128);
            EXPECT_LE(g, 640);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Models, BuiltInModelTest,
                         ::testing::Values(ModelCase{"mono", 1, 8, 1280, 1024},
                                           ModelCase{"color", 2, 1, 1600, 1200},
                                           ModelCase{"color-roi", 2, 4, 1920, 1200}),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             // GoogleTest allows only letters, digits and underscores in test
                             // names, so color-roi becomes color_roi.
                             for (char& ch : name) {
                                 if (ch == '-') ch = '_';
                             }
                             return name;
                         });

using ModelsTest = SimTest;

// Each value goes into a set, which drops duplicates. Three entries for three models therefore
// prove that no two models share that value, so a test can tell by it which model is active.
TEST_F(ModelsTest, EachModelHasItsOwnNameRangesAndRates) {
    std::set<std::string> products;
    std::set<std::pair<uint16_t, uint16_t>> gainRanges;
    std::set<uint32_t> maxClocks;
    std::set<float> rates;
    for (const std::string& name : ModelNames()) {
        OpenedCamera cam(name);
        char product[255] = {};
        uint16_t low = 0, high = 0;
        uint32_t maxClock = 0;
        float fps = 0;
        ASSERT_EQ(GetProductName(cam, product, sizeof product), 1);
        ASSERT_EQ(GetGainControlRange(cam, &low, &high), 1);
        ASSERT_EQ(GetMaxExposureClock(cam, &maxClock), 1);
        ASSERT_EQ(GetOutputFps(cam, &fps), 1);
        products.insert(product);
        gainRanges.insert({low, high});
        maxClocks.insert(maxClock);
        rates.insert(fps);
    }
    EXPECT_EQ(ModelNames().size(), 3u);
    EXPECT_EQ(products.size(), 3u);
    EXPECT_EQ(gainRanges.size(), 3u);
    EXPECT_EQ(maxClocks.size(), 3u);
    EXPECT_EQ(rates.size(), 3u);
}

TEST_F(ModelsTest, FrameRateFollowsTheClockMode) {
    for (const std::string& name : ModelNames()) {
        OpenedCamera cam(name);
        const Model m = *FindModel(name);
        for (uint32_t mode = 0; mode < 3; ++mode) {
            ASSERT_EQ(SetClockMode(cam, mode, 0), 1);
            float fps = 0;
            ASSERT_EQ(GetOutputFps(cam, &fps), 1);
            // The model stores its rates as double and the driver returns float, so the expected
            // value is narrowed before the comparison.
            EXPECT_FLOAT_EQ(fps, static_cast<float>(m.framesPerSecond[mode])) << name << mode;
        }
    }
}

// The environment is process-wide: each case restores it.
class ModelEnvironmentTest : public SimTest {
protected:
    // Runs even when an assertion ends a case early, so a variable set there cannot change which
    // model later tests open.
    void TearDown() override {
        SetEnvironment("BRCAMD_MODEL", nullptr);
        SimTest::TearDown();
    }
    // Opens by the plain driver call and not through OpenedCamera, which is given a model name and
    // would get in the way of the choice under test. A failed open returns 0, which is neither of
    // the codes 1 and 2 that the tests expect.
    static uint16_t ColorArrayOfNewCamera() {
        BrCamHandle h = OpenCamera(0);
        uint16_t code = 0;
        if (h != nullptr) {
            GetColorArray(h, &code);
            CloseCamera(h);
        }
        return code;
    }
};

TEST_F(ModelEnvironmentTest, DefaultIsColorRoi) {
    SetEnvironment("BRCAMD_MODEL", nullptr);
    BrCamHandle h = OpenCamera(0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(State()->model, "color-roi");
    CloseCamera(h);
}

TEST_F(ModelEnvironmentTest, EnvironmentChoosesTheModelWhenTheCameraOpens) {
    SetEnvironment("BRCAMD_MODEL", "mono");
    EXPECT_EQ(ColorArrayOfNewCamera(), 1);
    // No Reset in between: the variable is read again each time a camera opens, not once per
    // process.
    SetEnvironment("BRCAMD_MODEL", "color");
    EXPECT_EQ(ColorArrayOfNewCamera(), 2);
}

TEST_F(ModelEnvironmentTest, UnknownModelMakesOpenFail) {
    SetEnvironment("BRCAMD_MODEL", "infrared");
    EXPECT_EQ(OpenCamera(0), nullptr);
    // The refused open must not leave a handle counted, and the current model must be the default
    // and not a half-applied unknown one.
    EXPECT_EQ(OpenHandleCount(), 0u);
    EXPECT_EQ(CurrentModel().name, "color-roi");
}

TEST_F(ModelEnvironmentTest, SelectModelWinsOverTheEnvironmentUntilReset) {
    SetEnvironment("BRCAMD_MODEL", "mono");
    ASSERT_TRUE(SelectModel("color"));
    EXPECT_EQ(ColorArrayOfNewCamera(), 2);
    Reset();
    // Reset drops the selection but not the environment, where mono is still set, so the code goes
    // from 2 back to 1.
    EXPECT_EQ(ColorArrayOfNewCamera(), 1);
}

TEST_F(ModelsTest, UnknownSelectionChangesNothing) {
    ASSERT_TRUE(SelectModel("mono"));
    // Names are case-sensitive, and a failed selection leaves the earlier one in force.
    EXPECT_FALSE(SelectModel("Mono"));
    EXPECT_EQ(CurrentModel().name, "mono");
}

TEST_F(ModelsTest, SetModelReachesTheOpenCameraAndTheNextOne) {
    OpenedCamera cam("color-roi");
    Model m = CurrentModel();
    m.productName = "Test bench camera";
    m.gainLow = 200;
    m.gainHigh = 300;
    m.defaultGain = 250;
    ASSERT_TRUE(SetModel(m));
    char product[255] = {};
    uint16_t low = 0, high = 0, gain = 0;
    ASSERT_EQ(GetProductName(cam, product, sizeof product), 1);
    ASSERT_EQ(GetGainControlRange(cam, &low, &high), 1);
    ASSERT_EQ(GetShutterGain(cam, &gain), 1);
    EXPECT_STREQ(product, "Test bench camera");
    EXPECT_EQ(low, 200);
    EXPECT_EQ(high, 300);
    EXPECT_EQ(gain, 200);  // the old gain 160 is pulled into the new range
    BrCamHandle next = OpenCamera(0);
    ASSERT_NE(next, nullptr);
    ASSERT_EQ(GetShutterGain(next, &gain), 1);
    // A camera opened after the change starts at the new default of 250, while the one already
    // open only had its gain limited to the new range.
    EXPECT_EQ(gain, 250);
    CloseCamera(next);
}

TEST_F(ModelsTest, SetModelResetsARegionThatNoLongerFits) {
    OpenedCamera cam("mono");
    // Fits the mono sensor, since 600 + 640 = 1240 of 1280 and 500 + 480 = 980 of 1024, but
    // reaches past the 800 x 600 set below. The camera must then fall back to the whole new
    // sensor.
    ASSERT_EQ(SetRoi(cam, 0, 1, 600, 500, 640, 480), 1);
    Model m = CurrentModel();
    m.sensorWidth = 800;
    m.sensorHeight = 600;
    ASSERT_TRUE(SetModel(m));
    const DriverState s = *State();
    EXPECT_FALSE(s.regionEnabled);
    EXPECT_EQ(s.frameWidth, 800u);
    EXPECT_EQ(s.frameHeight, 600u);
}

TEST_F(ModelsTest, InconsistentModelsAreRefused) {
    const Model good = *FindModel("mono");
    std::vector<std::pair<const char*, Model>> bad;
    // Every entry starts from a fresh copy of a valid model and breaks one value, so a refusal can
    // only be due to that value. A new rule for models needs one more line of this kind.
    auto add = [&](const char* what, auto change) {
        Model m = good;
        change(m);
        bad.emplace_back(what, m);
    };
    add("odd width", [](Model& m) { m.sensorWidth = 1281; });
    add("zero height", [](Model& m) { m.sensorHeight = 0; });
    add("gain range reversed", [](Model& m) { m.gainLow = 700; });
    add("default gain outside", [](Model& m) { m.defaultGain = 1000; });
    add("no region count", [](Model& m) { m.roiCount = 0; });
    add("default exposure too long", [](Model& m) { m.defaultExposureClock = 300000; });
    add("zero clock time", [](Model& m) { m.secondsPerClock[1] = 0.0; });
    add("negative frame rate", [](Model& m) { m.framesPerSecond[2] = -1.0; });
    add("empty product name", [](Model& m) { m.productName.clear(); });
    add("white balance outside", [](Model& m) { m.defaultWbGains.b = 700; });
    for (const auto& [what, model] : bad) {
        EXPECT_FALSE(SetModel(model)) << what;
    }
    // The refused models were all built from mono, so the default name here shows that none of
    // them was taken over in part.
    EXPECT_EQ(CurrentModel().name, "color-roi");
}

TEST_F(ModelsTest, SmallestSensorStillDeliversEveryKindOfFrame) {
    for (const std::string& name : ModelNames()) {
        // Puts back the defaults that the previous model's round changed. Pacing has to be
        // switched off again after it.
        Reset();
        SetPaced(false);
        Model m = *FindModel(name);
        // Two is the smallest even size, and it still leaves one whole pixel after 2 x 2 binning.
        m.sensorWidth = 2;
        m.sensorHeight = 2;
        // Switched on for every model, so that the binning step below can be run on all three.
        m.binningSupported = true;
        ASSERT_TRUE(SetModel(m)) << name;
        OpenedCamera cam(name);
        for (int32_t format : {1, 8}) {
            ASSERT_EQ(SetPreviewPixelFormat(cam, format), 1);
            // Four pixels, hence 16 bytes in format 8 and 4 bytes in format 1. Binned to a single
            // pixel, the frame shrinks to 4 bytes or 1.
            EXPECT_EQ(Snapshot(cam).delivered, 4u * (format == 8 ? 4 : 1)) << name;
            ASSERT_EQ(SetBinningScanMode(cam, 0, 16, 0, 0, 1, 1), 1);
            EXPECT_EQ(Snapshot(cam).delivered, format == 8 ? 4u : 1u) << name;
            // Back to the full 2 x 2 frame, because the region below starts at pixel 1, 1, which
            // does not exist in a binned frame of one pixel.
            ASSERT_EQ(SetBinningScanMode(cam, 0, 0, 0, 0, 2, 2), 1);
            // The color model has only one region slot and refuses this call, but a snapshot must
            // still succeed afterwards. The other two take the single pixel in the far corner.
            ASSERT_EQ(SetRoi(cam, 0, 1, 1, 1, 1, 1), name == "color" ? 0 : 1);
            EXPECT_EQ(Snapshot(cam).status, 1);
            // The same camera goes on to the next format, so the region is switched off here;
            // otherwise the full-frame sizes would be wrong in the second round.
            ASSERT_EQ(SetRoi(cam, 0, 0, 0, 0, 0, 0), 1);
        }
    }
}

TEST_F(ModelsTest, ProductNameIsCutToTheBufferAndAlwaysTerminated) {
    OpenedCamera cam("mono");
    char small[5];
    ASSERT_EQ(GetProductName(cam, small, sizeof small), 1);
    // Five bytes hold four characters and the terminator. A name that is cut still counts as
    // success.
    EXPECT_STREQ(small, "BRC-");
    char one[1] = {'x'};
    ASSERT_EQ(GetProductName(cam, one, 1), 1);
    // With room for one byte only the terminator fits, and it must replace the x. A size of 0
    // leaves no room even for that, so the next call has to fail.
    EXPECT_EQ(one[0], '\0');
    EXPECT_EQ(GetProductName(cam, one, 0), 0);
}

}  // namespace
}  // namespace brcamsim::test
