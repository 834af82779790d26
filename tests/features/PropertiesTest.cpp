// Every camera property on every kind of camera: presence, type, read-only flag, limits and
// allowed values, checked through the host's queries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/features/FeatureTest.h"

namespace brtest {
namespace {

// These three numbers are compared directly with what QueryPropertyType returns, so they must
// match the host's own type codes.
constexpr int kString = 1;
constexpr int kFloat = 2;
constexpr int kInteger = 3;

struct Range {
    double low;
    double high;
};

// What the host must find for one property; a missing value or range means none.
struct ExpectedProperty {
    std::string name;
    int type;
    bool readOnly;
    // When empty, the host must report no limits and 0.0 for both ends.
    std::optional<Range> limits;
    std::vector<std::string> allowedValues;  // in the order the host enumerates them
    // Left empty for a property whose value this table does not check; it is then never read here.
    std::optional<std::string> value;        // for properties without a handler
};

std::string TwoDecimals(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(value));
    return text;
}

// Takes the longest exposure from the model instead of asking the driver for it, but lets the
// driver convert it. A camera must be open, since its handle is used. The result is floored to
// four decimals, like the property's upper limit.
double LongestExposureMs(const brcamsim::Model& model) {
    float seconds = 0;
    EXPECT_NE(ExposureClockToTime(brcamsim::State()->handle, model.maxExposureClock, &seconds), 0);
    return std::floor(static_cast<double>(seconds) * 1000.0 * 10000.0) / 10000.0;
}

// Call only after the camera has been opened with the same kind: the frame rate and the longest
// exposure come from the running driver, the rest from the model. The order of the entries does
// not matter, as the names are compared as a set.
std::vector<ExpectedProperty> ExpectedProperties(const CameraKind& kind) {
    const brcamsim::Model model = ModelOf(kind);
    float fps = 0;
    EXPECT_NE(GetOutputFps(brcamsim::State()->handle, &fps), 0);
    const std::vector<std::string> zeroOne{"0", "1"};

    std::vector<ExpectedProperty> expected{
        {"TransposeXY", kInteger, false, {}, zeroOne, "0"},
        {"TransposeMirrorX", kInteger, false, {}, zeroOne, "0"},
        {"TransposeMirrorY", kInteger, false, {}, zeroOne, "0"},
        {"TransposeCorrection", kInteger, false, {}, zeroOne, "0"},
        {"Name", kString, true, {}, {}, "BRCam"},
        {"Description", kString, true, {}, {}, "BRENLO Camera Device Adapter"},
        {"ProductName", kString, true, {}, {}, model.productName},
        {"PixelType", kString, true, {}, {}, kind.monochrome ? "8bit_MONO" : "32bit_BGR"},
        {"ImageDeviceSize_H(pixel)", kInteger, true, {}, {}, std::to_string(model.sensorWidth)},
        {"ImageDeviceSize_V(pixel)", kInteger, true, {}, {}, std::to_string(model.sensorHeight)},
        {"Binning",
         kInteger,
         false,
         {},
         kind.monochrome || kind.roiSupported ? std::vector<std::string>{"1", "2"}
                                              : std::vector<std::string>{"1"},
         {}},
        {"ALC_Mode",
         kString,
         false,
         {},
         {"Auto Shutter/AGC", "Auto Shutter/Manual Gain", "Fixed Shutter/AGC",
          "Fixed Shutter/Manual Gain"},
         {}},
        {"ShutterGain",
         kInteger,
         false,
         Range{double(model.gainLow), double(model.gainHigh)},
         {},
         {}},
        {"FPS", kString, false, {}, {TwoDecimals(fps)}, TwoDecimals(fps)},
        {"Exposure (msec)",
         kFloat,
         false,
         Range{kind.roiSupported ? 0.032 : 0.0, LongestExposureMs(model)},
         {},
         {}},
        {"ReadoutTime", kFloat, false, {}, {}, {}},
        {"SnapDelay (msec)", kInteger, false, {}, {}, {}},
    };
    // A camera with a region has no ClockSpeed property at all, so the property must be missing
    // there, not merely read-only.
    if (!kind.roiSupported) {
        expected.push_back(
            {"ClockSpeed", kString, false, {}, {"1/2 clock", "1/4 clock", "Reference clock"}, {}});
    }
    // White balance exists only on colour cameras, with or without a region: one mode and four
    // gains, each limited to 128 to 640.
    if (!kind.monochrome) {
        expected.push_back(
            {"WhiteBalance_Mode", kString, false, {}, {"Auto", "Manual", "Off", "OneShot"}, {}});
        for (const char* gain : {"WhiteBalance_GainR", "WhiteBalance_GainGr", "WhiteBalance_GainGb",
                                 "WhiteBalance_GainB"}) {
            expected.push_back({gain, kInteger, false, Range{128, 640}, {}, {}});
        }
    }
    return expected;
}

class PropertyTable : public FeatureTest, public ::testing::WithParamInterface<CameraKind> {};

TEST_P(PropertyTable, HoldsEveryPropertyOfTheKindAsTheHostExpectsIt) {
    CameraSession& s = OpenKind(GetParam());
    // Built after OpenKind, because it needs the open driver handle.
    const std::vector<ExpectedProperty> expected = ExpectedProperties(GetParam());

    std::set<std::string> expectedNames;
    for (const ExpectedProperty& p : expected) expectedNames.insert(p.name);
    const std::vector<std::string> names = s.PropertyNames();
    // Comparing whole sets catches both a missing property and one the table does not know, so a
    // new property needs a row above.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expectedNames);

    for (const ExpectedProperty& p : expected) {
        SCOPED_TRACE(p.name);
        const char* name = p.name.c_str();
        // An assertion rather than an expectation: the queries below make no sense for a property
        // that does not exist.
        ASSERT_TRUE(s.Has(p.name));
        // 0 is none of the three type codes, so an output left unfilled cannot pass.
        int type = 0;
        EXPECT_EQ(s.Camera().QueryPropertyType(name, type), 0);
        EXPECT_EQ(type, p.type);
        // Starts as the opposite of the expected answer, so a query that writes nothing fails;
        // hasLimits below does the same.
        bool readOnly = !p.readOnly;
        EXPECT_EQ(s.Camera().QueryReadOnly(name, readOnly), 0);
        EXPECT_EQ(readOnly, p.readOnly);
        bool preInit = true;
        EXPECT_EQ(s.Camera().QueryPreInit(name, preInit), 0);
        EXPECT_FALSE(preInit);

        bool hasLimits = !p.limits;
        // Starts at -1 because a property without limits must report 0.0, which has to come from
        // the query itself.
        double low = -1, high = -1;
        EXPECT_EQ(s.Camera().QueryHasLimits(name, hasLimits), 0);
        EXPECT_EQ(s.Camera().QueryLowerLimit(name, low), 0);
        EXPECT_EQ(s.Camera().QueryUpperLimit(name, high), 0);
        EXPECT_EQ(hasLimits, p.limits.has_value());
        EXPECT_NEAR(low, p.limits ? p.limits->low : 0.0, 1e-12);
        EXPECT_NEAR(high, p.limits ? p.limits->high : 0.0, 1e-12);

        EXPECT_EQ(s.AllowedValues(p.name), p.allowedValues);
        if (p.value) {
            EXPECT_EQ(s.Read(p.name), *p.value);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, PropertyTable, ::testing::ValuesIn(CameraKinds()), KindName);

// A driver failure while the feature properties are being created: Initialize stops with the
// status, the properties made so far stay and the later ones never come.
struct CreationFailure {
    std::string label;
    std::string kind;
    std::string operation;
    int expected;
    // lastCreated and firstMissing are neighbours in the order of creation, so each row also pins
    // that order: moving a property in Initialize means changing the rows around it.
    std::string lastCreated;
    std::string firstMissing;
};

// The kind decides which neighbours exist: with "Color" the property before FPS is ClockSpeed,
// which a camera with a region lacks. The white balance row needs a colour camera for the same
// reason.
const CreationFailure kCreationFailures[] = {
    {"TargetBrightness", "MonoWithRegion", "SetTargetBrightness", 10404, "Binning", "ALC_Mode"},
    {"GainRange", "MonoWithRegion", "GetGainControlRange", 10405, "ALC_Mode", "ShutterGain"},
    {"FrameRate", "Color", "GetOutputFps", 10414, "ClockSpeed", "FPS"},
    {"LongestExposure", "ColorWithRegion", "GetMaxExposureClock", 10410, "FPS", "Exposure (msec)"},
    {"LongestExposureConversion", "ColorWithRegion", "ExposureClockToTime", 10410, "FPS",
     "Exposure (msec)"},
    {"WhiteBalanceGains", "Color", "GetWhiteBalanceGain", 10425, "WhiteBalance_Mode",
     "WhiteBalance_GainR"},
};

class CreationFailures : public FeatureTest,
                         public ::testing::WithParamInterface<CreationFailure> {};

TEST_P(CreationFailures, StopInitializeWithTheirStatus) {
    const CreationFailure& c = GetParam();
    const CameraKind* kind = nullptr;
    for (const CameraKind& k : CameraKinds()) {
        if (k.label == c.kind) kind = &k;
    }
    // Stops on a mistyped kind in the table before the pointer is used.
    ASSERT_NE(kind, nullptr);
    // OpenKind cannot serve here, since it runs Initialize and expects success. The steps are
    // repeated by hand so that the failure can be armed between setting the model and
    // initializing.
    CameraSession& s = Open(kind->model, false);
    ASSERT_TRUE(brcamsim::SetModel(ModelOf(*kind)));
    ASSERT_TRUE(brcamsim::FailNext(c.operation, 1));
    EXPECT_EQ(s.Camera().Initialize(), c.expected);
    // The failed Initialize does not remove what it had already created, so the property before
    // the failing step is still there while the next one is absent.
    EXPECT_TRUE(s.Has(c.lastCreated));
    EXPECT_FALSE(s.Has(c.firstMissing));
}

INSTANTIATE_TEST_SUITE_P(Driver, CreationFailures, ::testing::ValuesIn(kCreationFailures),
                         [](const auto& info) { return info.param.label; });

}  // namespace
}  // namespace brtest
