// Automatic light control and shutter gain, against the simulated driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tests/features/FeatureTest.h"

namespace brtest {
namespace {

// The position is the driver's mode number. AlcModeChange derives the expected SetAlcMode argument
// from it, so the order must not follow the host's sorted list.
const std::vector<std::string> kAlcModes{"Fixed Shutter/Manual Gain", "Auto Shutter/AGC",
                                         "Auto Shutter/Manual Gain", "Fixed Shutter/AGC"};

// What one light-control mode lets the host write, and what a change to it reads back.
struct AlcModeCase {
    std::string mode;  // empty: never read or written
    // Expected status of writing the exposure in this mode: 0 when accepted, 10429 when the camera
    // controls the shutter itself. gainWrite works the same way for the gain.
    int exposureWrite;
    int gainWrite;
    // The two refresh flags are checked only by AlcModeChange, which leaves out the row with the
    // empty text.
    bool gainRefreshed;
    bool exposureRefreshed;
};

// An automatic shutter refuses the exposure and AGC refuses the gain. In the four real modes a
// value is refreshed exactly when it may be written; in the first row nothing was ever set, so
// both writes pass.
const AlcModeCase kAlcModeCases[] = {
    {"", 0, 0, false, false},
    {"Fixed Shutter/Manual Gain", 0, 0, true, true},
    {"Auto Shutter/AGC", 10429, 10429, false, false},
    {"Auto Shutter/Manual Gain", 10429, 0, true, false},
    {"Fixed Shutter/AGC", 0, 10429, false, true},
};

// Test names may not hold spaces or slashes, so only letters and digits stay: "Fixed Shutter/AGC"
// becomes FixedShutterAGC. The empty mode would leave an empty name and gets NeverSet.
std::string CaseName(const ::testing::TestParamInfo<AlcModeCase>& info) {
    std::string name;
    for (char c : info.param.mode) {
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // may hold.
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
    }
    return name.empty() ? "NeverSet" : name;
}

class AlcMode : public FeatureTest, public ::testing::WithParamInterface<AlcModeCase> {};

TEST_P(AlcMode, RefusesWhatTheCameraControlsBeforeAnyDriverCall) {
    const AlcModeCase& c = GetParam();
    CameraSession& s = OpenKind("MonoWithRegion");
    if (!c.mode.empty()) {
        ASSERT_EQ(s.Write("ALC_Mode", c.mode), 0);
    }
    // Changing the mode can itself read and write exposure and gain; those calls must be gone
    // before the ones below are counted.
    brcamsim::ClearJournal();

    EXPECT_EQ(s.Write("Exposure (msec)", "5"), c.exposureWrite);
    // An accepted exposure costs two calls, one to convert the time into clocks and one to set
    // them.
    EXPECT_EQ(Calls("ExposureTimeToClock") + Calls("SetExposureClock"),
              c.exposureWrite == 0 ? 2u : 0u);
    EXPECT_EQ(s.Write("ShutterGain", "200"), c.gainWrite);
    EXPECT_EQ(Calls("SetShutterGain"), c.gainWrite == 0 ? 1u : 0u);
    // Only the mode that refuses both writes can leave the journal empty; in the others at least
    // one write reaches the driver.
    if (c.exposureWrite != 0 && c.gainWrite != 0) {
        EXPECT_TRUE(CalledOperations().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, AlcMode, ::testing::ValuesIn(kAlcModeCases), CaseName);

// A suite of its own over the same cases, so that it can be instantiated without the empty text.
class AlcModeChange : public AlcMode {};

TEST_P(AlcModeChange, ReadsBackWhatBecameManualAndHandsItToTheCamera) {
    const AlcModeCase& c = GetParam();
    CameraSession& s = OpenKind("MonoWithRegion");
    // Taken before the write, because what the camera gets back afterwards must be the values it
    // already had.
    const brcamsim::DriverState before = Driver();

    EXPECT_EQ(s.Write("ALC_Mode", c.mode), 0);
    // A text missing from kAlcModes would give 4, which is no mode, and fail the next comparison.
    const int64_t mode = std::find(kAlcModes.begin(), kAlcModes.end(), c.mode) - kAlcModes.begin();
    EXPECT_EQ(LastArgs("SetAlcMode"), std::vector<int64_t>{mode});
    EXPECT_EQ(Driver().alcMode, mode);

    EXPECT_EQ(Calls("GetShutterGain"), c.gainRefreshed ? 1u : 0u);
    EXPECT_EQ(Calls("SetShutterGain"), c.gainRefreshed ? 1u : 0u);
    if (c.gainRefreshed) {
        EXPECT_EQ(LastArgs("SetShutterGain"), std::vector<int64_t>{before.shutterGain});
    }
    EXPECT_EQ(Calls("GetExposureClock"), c.exposureRefreshed ? 1u : 0u);
    EXPECT_EQ(Calls("SetExposureClock"), c.exposureRefreshed ? 1u : 0u);
    if (c.exposureRefreshed) {
        // Equal clocks come back only because the model's default exposure survives rounding to
        // two decimals of a millisecond; the next test shows one that does not.
        EXPECT_EQ(LastArgs("SetExposureClock"), std::vector<int64_t>{before.exposureClock});
    }
    EXPECT_EQ(s.Read("ALC_Mode"), c.mode);
}

// Every mode but the empty text, which cannot be written.
INSTANTIATE_TEST_SUITE_P(Modes, AlcModeChange,
                         ::testing::ValuesIn(std::begin(kAlcModeCases) + 1,
                                             std::end(kAlcModeCases)),
                         CaseName);

TEST_F(FeatureTest, ExposureWrittenBackAfterAModeChangeIsRoundedToTwoDecimals) {
    // 123456 clocks of 0.1 us: the camera exposes 12.3456 ms.
    CameraSession& s = OpenKind("MonoWithRegion", [](brcamsim::Model& m) {
        // One entry per clock mode; the camera stays in the first, so a clock lasts 0.1 us.
        m.secondsPerClock = {1e-7, 2e-7, 4e-7};
        m.defaultExposureClock = 123456;
    });
    EXPECT_EQ(s.Write("ALC_Mode", "Fixed Shutter/AGC"), 0);

    auto call = brcamsim::LastCall("ExposureTimeToClock");
    ASSERT_TRUE(call.has_value());
    // 12.3456 ms is rounded to 12.35 ms and passed as 0.01235 s in single precision, so the
    // expected value takes the same route through float.
    EXPECT_EQ(call->args[1].real, static_cast<double>(static_cast<float>(12.35 / 1000.0)));
    // 0.01235 s divided by 0.1 us is 123500 clocks. One clock of slack allows for the
    // single-precision time not being exact.
    EXPECT_NEAR(static_cast<double>(Driver().exposureClock), 123500.0, 1.0);
    // The property shows what was written back, not the 12.3456 ms the camera exposed before the
    // mode change.
    EXPECT_EQ(s.Read("Exposure (msec)"), "12.3500");
    EXPECT_EQ(Calls("SetShutterGain"), 0u);  // the gain is automatic in this mode
}

class UnknownAlcMode : public FeatureTest, public ::testing::WithParamInterface<uint32_t> {};

// The known modes end at 3, so 4 is the first unknown one. Reading it sends mode 0 to the driver,
// which keeps the text shown and the camera's real mode in agreement.
TEST_P(UnknownAlcMode, ReadsAsFixedShutterManualGainAndPutsTheCameraBack) {
    CameraSession& s = OpenKind("Color");
    ASSERT_TRUE(brcamsim::ForceRawMode(brcamsim::RawMode::AlcMode, GetParam()));
    EXPECT_EQ(s.Read("ALC_Mode"), "Fixed Shutter/Manual Gain");
    EXPECT_EQ(LastArgs("SetAlcMode"), std::vector<int64_t>{0});
    EXPECT_EQ(Driver().alcMode, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, UnknownAlcMode, ::testing::Values(4u, 9u, 255u));

TEST_F(FeatureTest, ModesAreOfferedInByteOrderAndReadFromTheDriver) {
    CameraSession& s = OpenKind("Color");
    EXPECT_EQ(s.AllowedValues("ALC_Mode"),
              (std::vector<std::string>{"Auto Shutter/AGC", "Auto Shutter/Manual Gain",
                                        "Fixed Shutter/AGC", "Fixed Shutter/Manual Gain"}));
    for (uint32_t mode = 0; mode < 4; ++mode) {
        // The mode is changed in the simulated driver without the adapter taking part, so a
        // matching text proves that the read asks the driver and does not return a stored value.
        ASSERT_TRUE(brcamsim::ForceRawMode(brcamsim::RawMode::AlcMode, mode));
        EXPECT_EQ(s.Read("ALC_Mode"), kAlcModes[mode]);
    }
    EXPECT_EQ(s.Write("ALC_Mode", "auto shutter/agc"), 3);  // exact texts only
}

TEST_F(FeatureTest, ShutterGainStaysWithinTheDriversRange) {
    CameraSession& s = OpenKind("ColorWithRegion");  // gains 160 .. 640
    // 159 and 641 lie one step outside the range, and both are turned down before any driver call.
    EXPECT_EQ(s.Write("ShutterGain", "159"), 3);
    EXPECT_EQ(s.Write("ShutterGain", "641"), 3);
    EXPECT_EQ(Calls("SetShutterGain"), 0u);
    EXPECT_EQ(s.Write("ShutterGain", "640"), 0);
    EXPECT_EQ(LastArgs("SetShutterGain"), std::vector<int64_t>{640});
    EXPECT_EQ(s.Read("ShutterGain"), "640");
}

TEST_F(FeatureTest, GainRangeWithEqualEndsLiftsTheLimitsButNotTheSixteenBitBound) {
    CameraSession& s = OpenKind("MonoWithRegion", [](brcamsim::Model& m) {
        // Equal ends make the host reject the range, so the property ends up with no limits. The
        // default gain is moved to 200 too, to stay within the model's range.
        m.gainLow = 200;
        m.gainHigh = 200;
        m.defaultGain = 200;
    });
    bool hasLimits = true;
    EXPECT_EQ(s.Camera().QueryHasLimits("ShutterGain", hasLimits), 0);
    EXPECT_FALSE(hasLimits);
    EXPECT_EQ(s.host.LogCount("Device adapter requests invalid values ( 200, 200) for property: "
                              "ShutterGain"),
              1u);
    // A gain the driver's 16 bits cannot carry is refused rather than cut down (70000 would
    // otherwise arrive as 4464).
    EXPECT_EQ(s.Write("ShutterGain", "70000"), 3);
    // A negative gain would wrap to a large number in 16 unsigned bits, so it is refused like
    // 70000, while the valid 200 below still passes.
    EXPECT_EQ(s.Write("ShutterGain", "-1"), 3);
    EXPECT_EQ(Calls("SetShutterGain"), 0u);
    EXPECT_EQ(s.Write("ShutterGain", "200"), 0);
    EXPECT_EQ(LastArgs("SetShutterGain"), std::vector<int64_t>{200});
}

class LightControlFailures : public FeatureTest,
                             public ::testing::WithParamInterface<DriverFailure> {};

TEST_P(LightControlFailures, ReportTheirStatus) {
    CameraSession& s = OpenKind("MonoWithRegion");
    ASSERT_TRUE(brcamsim::FailNext(GetParam().operation, 1));
    EXPECT_EQ(GetParam().act(s), GetParam().expected);
}

// The refresh rows pick modes in which the failing step is reached: "Auto Shutter/Manual Gain"
// reads back only the gain, "Fixed Shutter/AGC" only the exposure. The mode change then returns
// the status of that step, not 10406.
const DriverFailure kLightControlFailures[] = {
    {"ReadMode", "GetAlcMode", [](CameraSession& s) { return ReadStatus(s, "ALC_Mode"); }, 10407},
    {"WriteMode", "SetAlcMode",
     [](CameraSession& s) { return s.Write("ALC_Mode", "Auto Shutter/AGC"); }, 10406},
    {"ResetUnknownMode", "SetAlcMode",
     [](CameraSession& s) {
         // The mode query succeeds and returns the unknown 6; it is the reset that fails, so the
         // read reports 10406 rather than 10407.
         brcamsim::ForceRawMode(brcamsim::RawMode::AlcMode, 6);
         return ReadStatus(s, "ALC_Mode");
     },
     10406},
    {"WriteGain", "SetShutterGain", [](CameraSession& s) { return s.Write("ShutterGain", "300"); },
     10408},
    {"ReadGain", "GetShutterGain", [](CameraSession& s) { return ReadStatus(s, "ShutterGain"); },
     10409},
    {"GainRefresh", "GetShutterGain",
     [](CameraSession& s) { return s.Write("ALC_Mode", "Auto Shutter/Manual Gain"); }, 10409},
    {"ExposureRefresh", "GetExposureClock",
     [](CameraSession& s) { return s.Write("ALC_Mode", "Fixed Shutter/AGC"); }, 10410},
    {"ExposureRefreshConversion", "ExposureClockToTime",
     [](CameraSession& s) { return s.Write("ALC_Mode", "Fixed Shutter/Manual Gain"); }, 10410},
};

INSTANTIATE_TEST_SUITE_P(Driver, LightControlFailures, ::testing::ValuesIn(kLightControlFailures),
                         [](const auto& info) { return info.param.label; });

// The new text takes effect before the driver call and is not rolled back: the driver stays in
// mode 0, yet exposure and gain are refused as if the automatic mode were on.
TEST_F(FeatureTest, FailedModeWriteStillRefusesByTheNewText) {
    CameraSession& s = OpenKind("MonoWithRegion");
    ASSERT_TRUE(brcamsim::FailNext("SetAlcMode", 1));
    EXPECT_EQ(s.Write("ALC_Mode", "Auto Shutter/AGC"), 10406);
    EXPECT_EQ(Driver().alcMode, 0);
    EXPECT_EQ(s.Write("Exposure (msec)", "5"), 10429);
    EXPECT_EQ(s.Write("ShutterGain", "300"), 10429);
    EXPECT_EQ(s.ErrorText(10429), "It can not be set in the current ALC mode.");
}

TEST_F(FeatureTest, FailedResetOfAnUnknownModeKeepsTheModeItHad) {
    CameraSession& s = OpenKind("MonoWithRegion");
    // Sets a mode that refuses both writes, so that a mode wrongly dropped by the failed reset
    // would show as an accepted write.
    ASSERT_EQ(s.Write("ALC_Mode", "Auto Shutter/AGC"), 0);
    ASSERT_TRUE(brcamsim::ForceRawMode(brcamsim::RawMode::AlcMode, 6));
    ASSERT_TRUE(brcamsim::FailNext("SetAlcMode", 1));
    EXPECT_EQ(ReadStatus(s, "ALC_Mode"), 10406);

    // The camera could not be put back, so the automatic shutter and gain still hold.
    brcamsim::ClearJournal();
    EXPECT_EQ(s.Write("Exposure (msec)", "5"), 10429);
    EXPECT_EQ(s.Write("ShutterGain", "300"), 10429);
    EXPECT_TRUE(CalledOperations().empty());
    // The driver still holds mode 6, so this read tries the reset again. The armed failure covered
    // only one call, and this time the camera goes back to mode 0.
    EXPECT_EQ(s.Read("ALC_Mode"), "Fixed Shutter/Manual Gain");
    EXPECT_EQ(Driver().alcMode, 0);
}

}  // namespace
}  // namespace brtest
