// Exposure, clock speed and frame rate, against the simulated driver.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/features/FeatureTest.h"

namespace brtest {
namespace {

// The position of each text is the mode number: ClockChange writes kClockTexts[mode] and expects
// SetClockMode to receive that same number, so reordering the list breaks it.
const std::vector<std::string> kClockTexts{"Reference clock", "1/2 clock", "1/4 clock"};

// The driver's longest exposure in its current clock mode, as the property's upper limit
// shows it: milliseconds, moved inward to four decimals.
double DriverLongestExposureLimit() {
    BrCamHandle handle = brcamsim::State()->handle;
    uint32_t clock = 0;
    float seconds = 0;
    EXPECT_NE(GetMaxExposureClock(handle, &clock), 0);
    EXPECT_NE(ExposureClockToTime(handle, clock, &seconds), 0);
    // Seconds become milliseconds, then floor cuts after the fourth decimal: a longest exposure of
    // 12.34567 ms gives 123456.7, then 123456, then 12.3456. Rounding to nearest would give
    // 12.3457, a limit above what the driver can expose.
    return std::floor(static_cast<double>(seconds) * 1000.0 * 10000.0) / 10000.0;
}

// The driver's frame rate as "FPS" shows it.
std::string DriverFrameRateText() {
    float fps = 0;
    EXPECT_NE(GetOutputFps(brcamsim::State()->handle, &fps), 0);
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(fps));
    return text;
}

// The starting values are ones no test expects from a camera with limits, so a query that succeeds
// without filling its output shows up in the comparison.
struct Limits {
    bool has = false;
    double low = -1;
    double high = -1;
};

Limits LimitsOf(CameraSession& s, const std::string& name) {
    Limits limits;
    EXPECT_EQ(s.Camera().QueryHasLimits(name.c_str(), limits.has), 0);
    EXPECT_EQ(s.Camera().QueryLowerLimit(name.c_str(), limits.low), 0);
    EXPECT_EQ(s.Camera().QueryUpperLimit(name.c_str(), limits.high), 0);
    return limits;
}

class ExposurePerKind : public FeatureTest, public ::testing::WithParamInterface<CameraKind> {};

// Runs once per camera kind straight after Initialize, so it checks the limits and texts as
// creation left them, before any property is written.
TEST_P(ExposurePerKind, LimitsClockChoiceAndFrameRateFollowTheCamera) {
    const CameraKind& kind = GetParam();
    CameraSession& s = OpenKind(kind);
    Limits limits = LimitsOf(s, "Exposure (msec)");
    EXPECT_TRUE(limits.has);
    // The 0.0 floor of a camera without a region holds only until a clock is written: ClockChange
    // writes the reference clock, already in force, and then finds 0.0001.
    EXPECT_NEAR(limits.low, kind.roiSupported ? 0.032 : 0.0, 1e-12);
    EXPECT_DOUBLE_EQ(limits.high, DriverLongestExposureLimit());

    EXPECT_EQ(s.Has("ClockSpeed"), !kind.roiSupported);
    if (!kind.roiSupported) {
        EXPECT_EQ(s.Read("ClockSpeed"), "Reference clock");
        // The host lists the values in byte order, where digits come before letters, so the
        // reference clock is last here although it is mode 0.
        EXPECT_EQ(s.AllowedValues("ClockSpeed"),
                  (std::vector<std::string>{"1/2 clock", "1/4 clock", "Reference clock"}));
    }

    std::string fps = s.Read("FPS");
    EXPECT_EQ(fps, DriverFrameRateText());
    // The current rate is the only allowed value, so whatever changes the rate has to replace the
    // list together with the value.
    EXPECT_EQ(s.AllowedValues("FPS"), std::vector<std::string>{fps});
}

INSTANTIATE_TEST_SUITE_P(Kinds, ExposurePerKind, ::testing::ValuesIn(CameraKinds()), KindName);

class ClockChange : public FeatureTest, public ::testing::WithParamInterface<int> {};

// One write of the clock has to carry three things along: the driver's mode, the exposure limits
// and the frame rate. Each is compared with what the driver itself reports after the change.
TEST_P(ClockChange, MovesTheExposureLimitsAndTheFrameRate) {
    const int mode = GetParam();
    CameraSession& s = OpenKind("Color");
    const std::string before = s.Read("FPS");
    // This read has to come before the write: the frequency it fetches is the second argument
    // expected of SetClockMode below, which would otherwise be 0.
    ASSERT_EQ(s.Read("ClockSpeed"), "Reference clock");  // learns the clock frequency
    brcamsim::ClearJournal();

    EXPECT_EQ(s.Write("ClockSpeed", kClockTexts[mode]), 0);
    EXPECT_EQ(LastArgs("SetClockMode"), (std::vector<int64_t>{mode, 37125000}));
    EXPECT_EQ(Driver().clockMode, static_cast<uint32_t>(mode));

    Limits limits = LimitsOf(s, "Exposure (msec)");
    EXPECT_TRUE(limits.has);
    // The reference clock asks for 0.000027 ms, which four decimals turn into 0.0001.
    EXPECT_DOUBLE_EQ(limits.low, mode == 0 ? 0.0001 : 0.0);
    EXPECT_DOUBLE_EQ(limits.high, DriverLongestExposureLimit());

    const std::string after = s.Read("FPS");
    EXPECT_EQ(after, DriverFrameRateText());
    EXPECT_EQ(s.AllowedValues("FPS"), std::vector<std::string>{after});
    // Mode 0 is already in force when the test starts, so only the two slower clocks must change
    // the frame rate text.
    if (mode != 0) {
        EXPECT_NE(after, before);
    }
    // The exposure itself is neither re-read nor re-applied.
    EXPECT_EQ(Calls("GetExposureClock") + Calls("SetExposureClock"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, ClockChange, ::testing::Values(0, 1, 2));

// Initialize does not fetch the clock frequency, so a write that comes first passes 0 as the
// second argument. Mode 2 still reaches the driver and the write succeeds.
TEST_F(FeatureTest, ClockWrittenBeforeAnyReadHandsFrequencyZeroToTheDriver) {
    CameraSession& s = OpenKind("MonoFullSensor");
    EXPECT_EQ(s.Write("ClockSpeed", "1/4 clock"), 0);
    EXPECT_EQ(LastArgs("SetClockMode"), (std::vector<int64_t>{2, 0}));
}

class UnknownClockMode : public FeatureTest, public ::testing::WithParamInterface<uint32_t> {};

// Reading is not passive here: a mode number beyond the three known ones makes the read itself
// send mode 0. The reset carries the real frequency although nothing was read before, so the same
// read must have fetched it first.
TEST_P(UnknownClockMode, ReadsAsReferenceClockAndPutsTheCameraBack) {
    CameraSession& s = OpenKind("Color");
    ASSERT_TRUE(brcamsim::ForceRawMode(brcamsim::RawMode::ClockMode, GetParam()));
    EXPECT_EQ(s.Read("ClockSpeed"), "Reference clock");
    EXPECT_EQ(LastArgs("SetClockMode"), (std::vector<int64_t>{0, 37125000}));
    EXPECT_EQ(Driver().clockMode, 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, UnknownClockMode, ::testing::Values(3u, 4u, 255u));

TEST_F(FeatureTest, ExposureReadsTheDriverInSinglePrecision) {
    CameraSession& s = OpenKind("Color");
    const brcamsim::DriverState driver = Driver();
    float seconds = 0;
    ASSERT_NE(ExposureClockToTime(driver.handle, driver.exposureClock, &seconds), 0);
    // The multiplication stays in float on purpose, to match the property; widening to double
    // first could differ in the last digits shown.
    const double expected = static_cast<double>(seconds * 1000.0f);
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", std::round(expected * 10000.0) / 10000.0);
    EXPECT_EQ(s.Read("Exposure (msec)"), text);
    // The tolerance is half a unit of the fourth decimal, so this holds whether or not the
    // returned number was rounded for display.
    EXPECT_NEAR(s.Camera().GetExposureMs(), expected, 0.00005);
}

TEST_F(FeatureTest, ExposureReadOutsideTheLimitsLeavesTheShownValue) {
    CameraSession& s = OpenKind("ColorWithRegion");
    // This first read fixes the text that must survive; the later one gets a value below the
    // property's lower limit and may not replace it.
    const std::string shown = s.Read("Exposure (msec)");
    // The driver's own floor drops below the property's 0.032 ms: 10 clocks are 0.005 ms.
    brcamsim::Model model = brcamsim::CurrentModel();
    // Lowering the driver's own minimum lets it accept 10 clocks, while the property keeps the
    // limits it was given during Initialize.
    model.minExposureClock = 1;
    ASSERT_TRUE(brcamsim::SetModel(model));
    ASSERT_NE(SetExposureClock(Driver().handle, 10), 0);
    brcamsim::ClearJournal();

    EXPECT_EQ(s.Read("Exposure (msec)"), shown);
    // One driver call proves that the camera was really asked and its answer turned down, not that
    // the read was skipped.
    EXPECT_EQ(Calls("GetExposureClock"), 1u);
}

TEST_F(FeatureTest, SetExposureMsGivesTheCameraTwoDecimalsAndTheHostTheValueAsked) {
    CameraSession& s = OpenKind("MonoWithRegion");
    // SetExposureMs hands back the host's answer to the notification, so the answer is fixed at 0
    // here to let the call succeed.
    s.host.SetExposureResult(0);
    EXPECT_EQ(s.Camera().SetExposureMs(5.006), 0);

    auto call = brcamsim::LastCall("ExposureTimeToClock");
    ASSERT_TRUE(call.has_value());
    // Argument 0 is the handle, argument 1 the time in seconds. 5.006 ms rounds to 5.01 ms, or
    // 0.00501 s, and is narrowed to float; narrowing the expected value the same way makes an
    // exact comparison possible.
    EXPECT_EQ(call->args[1].real, static_cast<double>(static_cast<float>(5.01 / 1000.0)));
    EXPECT_EQ(Calls("SetExposureClock"), 1u);
    EXPECT_EQ(s.host.ExposureNotifications(), std::vector<double>{5.006});
    EXPECT_NEAR(s.Camera().GetExposureMs(), 5.01, 0.001);
}

TEST_F(FeatureTest, SetExposureMsTellsTheHostEvenWhenTheValueIsRefused) {
    CameraSession& s = OpenKind("MonoWithRegion");
    s.host.SetExposureResult(17);
    // The 17 is the host's answer, not a status of the refusal: a caller cannot tell from it that
    // the exposure was never applied.
    EXPECT_EQ(s.Camera().SetExposureMs(1.0e6), 17);  // far above the longest exposure
    EXPECT_EQ(s.Camera().SetExposureMs(0.01), 17);   // below the 0.032 ms floor
    EXPECT_EQ(Calls("ExposureTimeToClock") + Calls("SetExposureClock"), 0u);
    EXPECT_EQ(s.host.ExposureNotifications(), (std::vector<double>{1.0e6, 0.01}));
}

TEST(ExposureWithoutHost, SetExposureMsAppliesTheExposureAndReportsSuccess) {
    // Without the fixture nothing initializes the camera, hence the explicit Initialize below.
    // With no host to answer the notification, the result must be 0.
    CameraSession s("mono", /*attachHost=*/false);
    ASSERT_EQ(s.Camera().Initialize(), 0);
    EXPECT_EQ(s.Camera().SetExposureMs(12.5), 0);
    EXPECT_EQ(brcamsim::State()->exposureClock, 12500u);  // 1 us clocks
}

TEST_F(FeatureTest, ExposureIsNotSequenceable) {
    CameraSession& s = OpenKind("Color");
    // Starts as true so that a query which leaves the flag untouched fails the test.
    bool sequenceable = true;
    EXPECT_EQ(s.Camera().QueryExposureSequenceable(&sequenceable), 0);
    EXPECT_FALSE(sequenceable);
}

TEST_F(FeatureTest, ExposureBeyondWhatTheDriverTakesIsRefusedWhenTheRangeIsLifted) {
    // A longest exposure equal to the 0.032 ms floor leaves the property without limits.
    CameraSession& s = OpenKind("ColorWithRegion", [](brcamsim::Model& m) {
        // In this model 10 clocks are 0.005 ms, so 64 clocks are 0.032 ms. With the longest
        // exposure at 64 as well, both limits meet at 0.032 and the host rejects the range.
        m.minExposureClock = 64;
        m.defaultExposureClock = 64;
        m.maxExposureClock = 64;
    });
    EXPECT_FALSE(LimitsOf(s, "Exposure (msec)").has);
    EXPECT_EQ(s.host.LogCount("Device adapter requests invalid values ( 0.032, 0.032) for "
                              "property: Exposure (msec)"),
              1u);
    // With the limits gone the range check no longer stops these. 1e300 does not fit the driver's
    // float, and nan compares false with every bound, so both need a refusal of their own before
    // the driver is called.
    EXPECT_EQ(s.Write("Exposure (msec)", "1e300"), 3);
    EXPECT_EQ(s.Write("Exposure (msec)", "nan"), 3);
    EXPECT_EQ(Calls("ExposureTimeToClock") + Calls("SetExposureClock"), 0u);
    EXPECT_EQ(s.Write("Exposure (msec)", "0.032"), 0);
    EXPECT_EQ(Calls("SetExposureClock"), 1u);
}

class ExposureFailures : public FeatureTest, public ::testing::WithParamInterface<DriverFailure> {};

TEST_P(ExposureFailures, ReportTheirStatus) {
    CameraSession& s = OpenKind("Color");
    // Armed after OpenKind, because Initialize calls some of these operations too and would use up
    // the single failure.
    ASSERT_TRUE(brcamsim::FailNext(GetParam().operation, 1));
    EXPECT_EQ(GetParam().act(s), GetParam().expected);
}

// The status depends on the step that failed, not on the property touched: writing ClockSpeed
// gives 10413 for the mode, 10414 for the frame rate and 10410 for the new exposure limit. Labels
// become test names, so they must stay unique and free of spaces.
const DriverFailure kExposureFailures[] = {
    {"ReadClock", "GetExposureClock",
     [](CameraSession& s) { return ReadStatus(s, "Exposure (msec)"); }, 10410},
    {"ReadConversion", "ExposureClockToTime",
     [](CameraSession& s) { return ReadStatus(s, "Exposure (msec)"); }, 10410},
    {"WriteConversion", "ExposureTimeToClock",
     [](CameraSession& s) { return s.Write("Exposure (msec)", "5"); }, 10411},
    {"WriteClock", "SetExposureClock",
     [](CameraSession& s) { return s.Write("Exposure (msec)", "5"); }, 10411},
    {"ReadClockMode", "GetClockMode", [](CameraSession& s) { return ReadStatus(s, "ClockSpeed"); },
     10412},
    {"WriteClockMode", "SetClockMode",
     [](CameraSession& s) { return s.Write("ClockSpeed", "1/2 clock"); }, 10413},
    {"ResetUnknownClockMode", "SetClockMode",
     [](CameraSession& s) {
         // Mode 7 is unknown, so the read tries to reset the camera and reports the failed write's
         // 10413 instead of the read's 10412.
         brcamsim::ForceRawMode(brcamsim::RawMode::ClockMode, 7);
         return ReadStatus(s, "ClockSpeed");
     },
     10413},
    {"FrameRate", "GetOutputFps",
     [](CameraSession& s) { return s.Write("ClockSpeed", "1/2 clock"); }, 10414},
    {"LongestExposure", "GetMaxExposureClock",
     [](CameraSession& s) { return s.Write("ClockSpeed", "1/2 clock"); }, 10410},
    {"LongestExposureConversion", "ExposureClockToTime",
     [](CameraSession& s) { return s.Write("ClockSpeed", "1/2 clock"); }, 10410},
};

INSTANTIATE_TEST_SUITE_P(Driver, ExposureFailures, ::testing::ValuesIn(kExposureFailures),
                         [](const auto& info) { return info.param.label; });

TEST_F(FeatureTest, FailedFrameRateLeavesFrameRateAndLimitsAsTheyWere) {
    CameraSession& s = OpenKind("Color");
    const std::string fps = s.Read("FPS");
    const Limits before = LimitsOf(s, "Exposure (msec)");
    ASSERT_TRUE(brcamsim::FailNext("GetOutputFps", 1));
    // The failing frame rate query ends the write before the exposure limits are refreshed, so the
    // old upper limit must still stand below.
    EXPECT_EQ(s.Write("ClockSpeed", "1/4 clock"), 10414);
    EXPECT_EQ(s.Read("FPS"), fps);
    EXPECT_EQ(s.AllowedValues("FPS"), std::vector<std::string>{fps});
    EXPECT_EQ(LimitsOf(s, "Exposure (msec)").high, before.high);
}

TEST_F(FeatureTest, ExposureReadsAsZeroWhenTheDriverCannotReportIt) {
    CameraSession& s = OpenKind("Color");
    ASSERT_TRUE(brcamsim::FailNext("GetExposureClock", 1));
    // GetExposureMs returns a plain number and has no way to pass on a status, so 0.0 stands for
    // failure. Each failure covers one call, which is why the last read gives a real exposure
    // again.
    EXPECT_EQ(s.Camera().GetExposureMs(), 0.0);
    ASSERT_TRUE(brcamsim::FailNext("ExposureClockToTime", 1));
    EXPECT_EQ(s.Camera().GetExposureMs(), 0.0);
    EXPECT_GT(s.Camera().GetExposureMs(), 0.0);
}

}  // namespace
}  // namespace brtest
