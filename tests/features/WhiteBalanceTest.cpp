// White balance of colour cameras, against the simulated driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tests/features/FeatureTest.h"

namespace brtest {
namespace {

// The order R, Gr, Gb, B is the order of the driver call's arguments and of GainsOf, so one
// channel index serves all three.
const std::vector<std::string> kGainNames{"WhiteBalance_GainR", "WhiteBalance_GainGr",
                                          "WhiteBalance_GainGb", "WhiteBalance_GainB"};
// A mode's place in this list is the number expected in the driver call: Off 0, Manual 1, Auto 2,
// OneShot 3. Reordering the list would break that check.
const std::vector<std::string> kModes{"Off", "Manual", "Auto", "OneShot"};

std::vector<int64_t> GainsOf(const brcamsim::WhiteBalanceGains& g) {
    return {g.r, g.gr, g.gb, g.b};
}

// Which gains one white balance mode lets the host write, channel by channel.
struct PermissionCase {
    std::string mode;  // empty: never read or written
    std::vector<bool> writable;
};

// Manual frees all four gains, Off none, and Auto and OneShot just the two greens. The empty mode
// must stay first, because the mode-change suite skips it by starting at the second entry.
const PermissionCase kPermissionCases[] = {
    {"", {true, true, true, true}},          {"Off", {false, false, false, false}},
    {"Manual", {true, true, true, true}},    {"Auto", {false, true, true, false}},
    {"OneShot", {false, true, true, false}},
};

// GoogleTest does not accept an empty test name, so the case without a mode needs a name of its
// own.
std::string CaseName(const ::testing::TestParamInfo<PermissionCase>& info) {
    return info.param.mode.empty() ? "NeverSet" : info.param.mode;
}

class WhiteBalanceMode : public FeatureTest,
                         public ::testing::WithParamInterface<PermissionCase> {};

TEST_P(WhiteBalanceMode, LetsTheHostWriteOnlyItsOwnGains) {
    const PermissionCase& c = GetParam();
    CameraSession& s = OpenKind("ColorWithRegion");
    // With the mode property left untouched since opening, no gain is locked.
    if (!c.mode.empty()) {
        ASSERT_EQ(s.Write("WhiteBalance_Mode", c.mode), 0);
    }

    for (size_t channel = 0; channel < kGainNames.size(); ++channel) {
        SCOPED_TRACE(kGainNames[channel]);
        // Cleared for each channel, so a refused write can be checked against an empty journal
        // even after an accepted one.
        brcamsim::ClearJournal();
        // One gain write sends all four values, so the expectation is the driver's present gains
        // with this channel replaced. The new values run from 300 to 303, and a mixed-up channel
        // would show.
        std::vector<int64_t> expected = GainsOf(Driver().wbGains);
        expected[channel] = 300 + static_cast<int64_t>(channel);
        int status = s.Write(kGainNames[channel], std::to_string(expected[channel]));
        if (c.writable[channel]) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(LastArgs("SetWhiteBalanceGain"), expected);
            EXPECT_EQ(s.Read(kGainNames[channel]), std::to_string(expected[channel]));
        } else {
            // The mode is checked before the driver is involved, so a locked gain costs no driver
            // call.
            EXPECT_EQ(status, 10430);
            EXPECT_TRUE(CalledOperations().empty());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, WhiteBalanceMode, ::testing::ValuesIn(kPermissionCases), CaseName);

// A suite name of its own lets these tests run on a shorter list of cases while they share the
// parameter type.
class WhiteBalanceModeChange : public WhiteBalanceMode {};

TEST_P(WhiteBalanceModeChange, ReadsTheGainsOnceAndHandsBackThoseTheModeLeavesToTheHost) {
    const PermissionCase& c = GetParam();
    CameraSession& s = OpenKind("Color");
    EXPECT_EQ(s.Write("WhiteBalance_Mode", c.mode), 0);

    const int64_t mode = std::find(kModes.begin(), kModes.end(), c.mode) - kModes.begin();
    EXPECT_EQ(LastArgs("SetWhiteBalanceMode"), std::vector<int64_t>{mode});
    // A mode change reads the four gains in one call, then writes once for each gain the mode
    // leaves to the host: four times for Manual, twice for Auto, not at all for Off.
    EXPECT_EQ(Calls("GetWhiteBalanceGain"), 1u);
    const size_t handedBack = std::count(c.writable.begin(), c.writable.end(), true);
    EXPECT_EQ(Calls("SetWhiteBalanceGain"), handedBack);

    const std::vector<int64_t> driverGains = GainsOf(Driver().wbGains);
    if (handedBack > 0) {
        EXPECT_EQ(LastArgs("SetWhiteBalanceGain"), driverGains);
    }
    for (size_t channel = 0; channel < kGainNames.size(); ++channel) {
        // All four texts follow the driver's gains, including those the host may not write in this
        // mode.
        EXPECT_EQ(s.Read(kGainNames[channel]), std::to_string(driverGains[channel]));
    }
    EXPECT_EQ(s.Read("WhiteBalance_Mode"), c.mode);
}

// Every mode but the empty text, which cannot be written.
INSTANTIATE_TEST_SUITE_P(Modes, WhiteBalanceModeChange,
                         ::testing::ValuesIn(std::begin(kPermissionCases) + 1,
                                             std::end(kPermissionCases)),
                         CaseName);

TEST_F(FeatureTest, MonochromeCamerasHaveNoWhiteBalance) {
    // One kind has region support and the other does not, so the missing properties go with
    // monochrome alone.
    for (const char* kind : {"MonoWithRegion", "MonoFullSensor"}) {
        CameraSession& s = OpenKind(kind);
        EXPECT_FALSE(s.Has("WhiteBalance_Mode")) << kind;
        for (const std::string& name : kGainNames) {
            EXPECT_FALSE(s.Has(name)) << kind;
        }
    }
}

TEST_F(FeatureTest, GainReadsShowTheLastReadingWithoutAskingTheDriver) {
    CameraSession& s = OpenKind("Color");  // gains 400, 256, 256, 328 after opening
    EXPECT_EQ(s.Read("WhiteBalance_GainR"), "400");
    EXPECT_EQ(s.Read("WhiteBalance_GainB"), "328");
    // Gains are taken over when the camera opens or the mode changes, and a read in between shows
    // the stored text.
    EXPECT_TRUE(CalledOperations().empty());
}

TEST_F(FeatureTest, UnknownWhiteBalanceModeLeavesTheTextAsItWas) {
    CameraSession& s = OpenKind("Color");
    ASSERT_EQ(s.Write("WhiteBalance_Mode", "Manual"), 0);
    // 4 is one past OneShot, the last known mode.
    ASSERT_TRUE(brcamsim::ForceRawMode(brcamsim::RawMode::WhiteBalanceMode, 4));
    brcamsim::ClearJournal();
    EXPECT_EQ(s.Read("WhiteBalance_Mode"), "Manual");
    // The mode is asked of the driver on reading, unlike the gains. An unknown answer is not
    // corrected by a write: the one call is the query.
    EXPECT_EQ(CalledOperations(), std::vector<std::string>{"GetWhiteBalanceMode"});
}

TEST_F(FeatureTest, GainOutsideTheLimitsReadAfterAModeChangeLeavesThePropertyAlone) {
    // The driver's own range reaches below the properties' 128.
    CameraSession& s = OpenKind("Color", [](brcamsim::Model& m) { m.wbGainLow = 64; });
    ASSERT_EQ(s.Write("WhiteBalance_Mode", "Manual"), 0);
    // Called on the driver directly, so the camera's property still says 400 for R. The driver's
    // functions return nonzero on success, the reverse of the camera's status.
    ASSERT_NE(SetWhiteBalanceGain(Driver().handle, 100, 256, 256, 328), 0);
    brcamsim::ClearJournal();

    EXPECT_EQ(s.Write("WhiteBalance_Mode", "Manual"), 0);
    // The reading of 100 is below the property's 128, so R keeps its old text and is not handed
    // back, which makes three gain writes where Manual normally makes four. Those three still
    // carry the 100 that was read.
    EXPECT_EQ(s.Read("WhiteBalance_GainR"), "400");
    EXPECT_EQ(Calls("SetWhiteBalanceGain"), 3u);  // Gr, Gb and B, each with all four gains
    EXPECT_EQ(LastArgs("SetWhiteBalanceGain"), (std::vector<int64_t>{100, 256, 256, 328}));
}

TEST_F(FeatureTest, GainOutsideTheLimitsReadWhileOpeningBecomesTheFirstValue) {
    CameraSession& s = OpenKind("Color", [](brcamsim::Model& m) {
        m.wbGainLow = 64;
        m.defaultWbGains = {100, 256, 256, 328};
    });
    // While opening, the reading is taken as the first value without the limit check that applies
    // after a mode change.
    EXPECT_EQ(s.Read("WhiteBalance_GainR"), "100");
}

TEST_F(FeatureTest, GainsStayWithinTheirLimits) {
    CameraSession& s = OpenKind("Color");
    for (const std::string& name : kGainNames) {
        // The limits are 128 and 640 inclusive. One step beyond either is refused with 3 before
        // the driver, and both ends are accepted below.
        EXPECT_EQ(s.Write(name, "641"), 3) << name;
        EXPECT_EQ(s.Write(name, "127"), 3) << name;
    }
    EXPECT_TRUE(CalledOperations().empty());
    EXPECT_EQ(s.Write("WhiteBalance_GainB", "640"), 0);
    EXPECT_EQ(s.Write("WhiteBalance_GainR", "128"), 0);
    // The second write carries the 640 set by the first, since the four gains are sent together.
    EXPECT_EQ(LastArgs("SetWhiteBalanceGain"), (std::vector<int64_t>{128, 256, 256, 640}));
}

class WhiteBalanceFailures : public FeatureTest,
                             public ::testing::WithParamInterface<DriverFailure> {};

TEST_P(WhiteBalanceFailures, ReportTheirStatus) {
    CameraSession& s = OpenKind("Color");
    ASSERT_TRUE(brcamsim::FailNext(GetParam().operation, 1));
    EXPECT_EQ(GetParam().act(s), GetParam().expected);
}

// In the last case the driver accepts the mode and fails the gain reading that follows, so a mode
// write can return the gain status 10425.
const DriverFailure kWhiteBalanceFailures[] = {
    {"WriteMode", "SetWhiteBalanceMode",
     [](CameraSession& s) { return s.Write("WhiteBalance_Mode", "Auto"); }, 10422},
    {"ReadMode", "GetWhiteBalanceMode",
     [](CameraSession& s) {
         char text[1024];
         return s.Camera().ReadPropertyText("WhiteBalance_Mode", text);
     },
     10423},
    {"WriteGain", "SetWhiteBalanceGain",
     [](CameraSession& s) { return s.Write("WhiteBalance_GainGr", "300"); }, 10424},
    {"ReadGainsAfterModeChange", "GetWhiteBalanceGain",
     [](CameraSession& s) { return s.Write("WhiteBalance_Mode", "Manual"); }, 10425},
};

INSTANTIATE_TEST_SUITE_P(Driver, WhiteBalanceFailures, ::testing::ValuesIn(kWhiteBalanceFailures),
                         [](const auto& info) { return info.param.label; });

TEST_F(FeatureTest, FailedModeWriteStillPermitsByTheNewText) {
    CameraSession& s = OpenKind("Color");
    ASSERT_TRUE(brcamsim::FailNext("SetWhiteBalanceMode", 1));
    EXPECT_EQ(s.Write("WhiteBalance_Mode", "Off"), 10422);
    // The driver refused Off, but the property's text already says Off, and permission goes by
    // that text. Without the mode write this gain would have been writable.
    EXPECT_EQ(s.Write("WhiteBalance_GainGr", "300"), 10430);
    EXPECT_EQ(s.ErrorText(10430), "It can not be set in the current White Balance mode.");
}

TEST_F(FeatureTest, FailedGainWriteKeepsTheNewGainForTheNextWrite) {
    CameraSession& s = OpenKind("Color");
    ASSERT_TRUE(brcamsim::FailNext("SetWhiteBalanceGain", 1));
    EXPECT_EQ(s.Write("WhiteBalance_GainR", "500"), 10424);
    // The new gain is stored before the driver is called and is not taken back on failure. The
    // later write of B therefore brings the 500 to the driver too.
    EXPECT_EQ(s.Read("WhiteBalance_GainR"), "500");
    EXPECT_EQ(s.Write("WhiteBalance_GainB", "200"), 0);
    EXPECT_EQ(LastArgs("SetWhiteBalanceGain"), (std::vector<int64_t>{500, 256, 256, 200}));
}

}  // namespace
}  // namespace brtest
