// Camera lifecycle through the module: construction, Initialize step by step, Shutdown, deletion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "sim/SimControl.h"
#include "tests/support/CameraSession.h"

namespace {

using brtest::CameraSession;
using brtest::CameraTest;

// Runs a camera against the simulated driver and checks what it leaves behind: status codes,
// property names, open handles and the journal of driver calls. The property lists and call lists
// are built once per camera kind by small helpers and then compared with what a session reports.
// Parameterized tests cover Initialize for several models, while single tests cover construction,
// repeated Initialize, Shutdown and deletion. The simulator's state is reached through free
// functions, so a failure has to be armed before the Initialize it should hit, and the journal is
// cleared where earlier calls would blur the result.
const std::vector<std::string> kConstructionProperties = {
    "TransposeXY", "TransposeMirrorX", "TransposeMirrorY", "TransposeCorrection",
    "Name",        "Description"};

// Every property a fully initialized camera of this kind has, in the order they come into being.
std::vector<std::string> CreationOrder(bool roiSupported, bool monochrome) {
    // Construction properties come first because they exist before Initialize runs. The order of
    // everything appended below matters, since PropertiesUpTo cuts this list at a given name to
    // predict a partly initialized camera.
    std::vector<std::string> names = kConstructionProperties;
    for (const char* name : {"ProductName", "PixelType", "ImageDeviceSize_H(pixel)",
                             "ImageDeviceSize_V(pixel)", "Binning", "ALC_Mode", "ShutterGain"}) {
        names.emplace_back(name);
    }
    // ClockSpeed exists only without ROI support, and it sits between ShutterGain and FPS. So a
    // GetOutputFps failure leaves ClockSpeed as the last property on "color" but ShutterGain on
    // "color-roi".
    if (!roiSupported) names.emplace_back("ClockSpeed");
    names.emplace_back("FPS");
    names.emplace_back("Exposure (msec)");
    if (!monochrome) {
        for (const char* name : {"WhiteBalance_Mode", "WhiteBalance_GainR", "WhiteBalance_GainGr",
                                 "WhiteBalance_GainGb", "WhiteBalance_GainB"}) {
            names.emplace_back(name);
        }
    }
    // These two come after the white balance block, so they are missing whenever Initialize stops
    // at the white balance gains. A full list has 17 names for "mono", 23 for "color" and 22 for
    // "color-roi".
    names.emplace_back("ReadoutTime");
    names.emplace_back("SnapDelay (msec)");
    return names;
}

// Takes its list by value, so the caller's order survives. Both sides of a property comparison go
// through here, which makes the check independent of the order in which the camera reports names
// but still sensitive to missing, extra or repeated ones.
std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// The properties that exist when Initialize stops right after creating `lastCreated`.
std::vector<std::string> PropertiesUpTo(const std::vector<std::string>& order,
                                        const std::string& lastCreated) {
    auto end = std::find(order.begin(), order.end(), lastCreated);
    EXPECT_NE(end, order.end()) << lastCreated;
    // The range is half-open, so end + 1 keeps lastCreated itself. With "ProductName", the seventh
    // name, the result is the six construction properties plus ProductName.
    return Sorted(std::vector<std::string>(order.begin(), end + 1));
}

// One row of the failure table: the driver operation made to fail on a model, the status
// Initialize must return for it, and how far property creation has got by then.
struct FailingStep {
    const char* model;
    const char* operation;
    int status;
    const char* lastCreated;  // the property created last before the failing step
};

// GoogleTest finds this overload through the parameter's namespace and uses it to show a readable
// row in failure messages.
void PrintTo(const FailingStep& step, std::ostream* os) {
    *os << step.model << "/" << step.operation;
}

class InitializeFailureTest : public ::testing::TestWithParam<FailingStep> {};

TEST_P(InitializeFailureTest, StopsWithItsStatusAndKeepsWhatWasCreated) {
    const FailingStep& step = GetParam();
    CameraSession session(step.model);
    const std::string model = step.model;
    // Both flags follow from the model name: "color" is the one model here without ROI support,
    // and "mono" the one without white balance. A new model in the table must fit these two
    // conditions or they need extending.
    const bool roiSupported = model != "color";
    const bool monochrome = model == "mono";
    // Armed after the session is constructed and before Initialize, so the failure meets the
    // driver call made by the Initialize below.
    ASSERT_TRUE(brcamsim::FailNext(step.operation, 1));

    EXPECT_EQ(session.Camera().Initialize(), step.status);

    EXPECT_EQ(Sorted(session.PropertyNames()),
              PropertiesUpTo(CreationOrder(roiSupported, monochrome), step.lastCreated));
    // Not initialized: no frames.
    EXPECT_EQ(session.Camera().Snap(), 10417);
    // The connection opened in the second step stays open until the camera goes.
    const bool opened = std::string(step.operation) != "OpenCamera";
    // A failing OpenCamera yields no handle. Every later failure leaves exactly one, and deleting
    // the session must then bring the count back to zero.
    EXPECT_EQ(brcamsim::OpenHandleCount(), opened ? 1u : 0u);
    session.Delete();
    EXPECT_EQ(brcamsim::OpenHandleCount(), 0u);
}

// Rows follow the order of the driver calls. Neighbouring calls with no property created between
// them share the same last name, as GetRoiCount, GetColorArray and SetPreviewPixelFormat do with
// ProductName. GetMaxExposureClock and ExposureClockToTime share status 10410, so only the
// operation tells those rows apart.
INSTANTIATE_TEST_SUITE_P(
    EachDriverStep, InitializeFailureTest,
    ::testing::Values(FailingStep{"color", "OpenCamera", 10401, "Description"},
                      FailingStep{"color", "GetProductName", 10419, "Description"},
                      FailingStep{"color", "GetRoiCount", 10428, "ProductName"},
                      FailingStep{"color", "GetColorArray", 10426, "ProductName"},
                      FailingStep{"color", "SetPreviewPixelFormat", 10403, "ProductName"},
                      FailingStep{"color", "GetPreviewDataSize", 10402, "PixelType"},
                      FailingStep{"color", "SetTargetBrightness", 10404, "Binning"},
                      FailingStep{"color", "GetGainControlRange", 10405, "ALC_Mode"},
                      FailingStep{"color", "GetOutputFps", 10414, "ClockSpeed"},
                      FailingStep{"color-roi", "GetOutputFps", 10414, "ShutterGain"},
                      FailingStep{"color", "GetMaxExposureClock", 10410, "FPS"},
                      FailingStep{"color", "ExposureClockToTime", 10410, "FPS"},
                      FailingStep{"color", "GetWhiteBalanceGain", 10425, "WhiteBalance_Mode"},
                      FailingStep{"mono", "GetMaxExposureClock", 10410, "FPS"}),
    [](const ::testing::TestParamInfo<FailingStep>& info) {
        std::string name = std::string(info.param.model) + "_" + info.param.operation;
        // GoogleTest does not accept a hyphen in a parameterized test name, so "color-roi" with
        // GetOutputFps becomes "color_roi_GetOutputFps". Model and operation together must stay
        // unique across the rows.
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

// What differs between camera kinds after a successful Initialize. Values that belong to the
// sensor, such as width and height, are read from the simulator's model instead, so they are not
// repeated here.
struct CameraKind {
    const char* model;
    const char* pixelType;
    int32_t pixelFormat;
    // Expected for both the bytes per pixel and the component count, which agree because a
    // component is 8 bits deep.
    unsigned bytesPerPixel;
    std::vector<std::string> binningValues;
    bool hasClockSpeed;
    bool hasWhiteBalance;
    double minExposureMs;
};

void PrintTo(const CameraKind& kind, std::ostream* os) { *os << kind.model; }

// CameraTest already brings in the GoogleTest fixture base, so the parameter is added through
// WithParamInterface; TestWithParam would bring in that base a second time.
class CameraKindTest : public CameraTest, public ::testing::WithParamInterface<CameraKind> {};

TEST_P(CameraKindTest, InitializeSetsUpTheCameraForItsKind) {
    const CameraKind& kind = GetParam();
    brtest::CameraSession& s = Open(kind.model);
    const std::optional<brcamsim::Model> found = brcamsim::FindModel(kind.model);
    // Fatal on purpose: the optional is dereferenced on the next line.
    ASSERT_TRUE(found.has_value());
    const brcamsim::Model& model = *found;

    EXPECT_EQ(s.Read("PixelType"), kind.pixelType);
    EXPECT_EQ(brcamsim::State()->pixelFormat, kind.pixelFormat);
    EXPECT_EQ(s.AllowedValues("Binning"), kind.binningValues);
    EXPECT_EQ(s.Has("ClockSpeed"), kind.hasClockSpeed);
    for (const char* name : {"WhiteBalance_Mode", "WhiteBalance_GainR", "WhiteBalance_GainGr",
                             "WhiteBalance_GainGb", "WhiteBalance_GainB"}) {
        EXPECT_EQ(s.Has(name), kind.hasWhiteBalance) << name;
    }
    // Starts at a value no row expects, so a query that leaves it untouched cannot pass.
    double low = -1;
    ASSERT_EQ(s.Camera().QueryLowerLimit("Exposure (msec)", low), 0);
    EXPECT_DOUBLE_EQ(low, kind.minExposureMs);

    EXPECT_EQ(s.Read("ProductName"), model.productName);
    EXPECT_EQ(s.Read("ImageDeviceSize_H(pixel)"), std::to_string(model.sensorWidth));
    EXPECT_EQ(s.Read("ImageDeviceSize_V(pixel)"), std::to_string(model.sensorHeight));
    EXPECT_EQ(s.Camera().ImageWidth(), model.sensorWidth);
    EXPECT_EQ(s.Camera().ImageHeight(), model.sensorHeight);
    EXPECT_EQ(s.Camera().ImageBytesPerPixel(), kind.bytesPerPixel);
    EXPECT_EQ(s.Camera().ComponentCount(), kind.bytesPerPixel);
    EXPECT_EQ(s.Camera().ImageBitDepth(), 8u);
    EXPECT_EQ(s.Camera().ImageBufferSize(),
              static_cast<int>(model.sensorWidth * model.sensorHeight * kind.bytesPerPixel));
    // Compares the whole set, so an unexpected property fails as well as a missing one. The
    // absence of ClockSpeed stands for ROI support, hence the negated flags.
    EXPECT_EQ(Sorted(s.PropertyNames()),
              Sorted(CreationOrder(!kind.hasClockSpeed, !kind.hasWhiteBalance)));
}

INSTANTIATE_TEST_SUITE_P(
    ThreeKinds, CameraKindTest,
    ::testing::Values(CameraKind{"mono", "8bit_MONO", 1, 1, {"1", "2"}, false, false, 0.032},
                      CameraKind{"color", "32bit_BGR", 8, 4, {"1"}, true, true, 0.0},
                      CameraKind{"color-roi", "32bit_BGR", 8, 4, {"1", "2"}, false, true, 0.032}),
    [](const ::testing::TestParamInfo<CameraKind>& info) {
        std::string name = info.param.model;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

// A driver call as "Operation(arg, ...)" without the handle: integers in decimal, out-pointers
// as "out" (or "null").
std::string CallText(const brcamsim::CallRecord& call) {
    std::string text = call.operation + "(";
    // Every operation except OpenCamera has the handle as its first argument, and that is skipped.
    // OpenCamera keeps its first argument, giving "OpenCamera(0)".
    const size_t first = call.operation == "OpenCamera" ? 0 : 1;
    for (size_t i = first; i < call.args.size(); ++i) {
        const brcamsim::CallArg& arg = call.args[i];
        if (i > first) text += ", ";
        // Addresses are not predictable, so a pointer is reduced to whether it is null. That keeps
        // the text comparable with a fixed string such as "GetGainControlRange(out, out)".
        if (arg.kind == brcamsim::CallArg::Kind::Pointer) {
            text += arg.integer != 0 ? "out" : "null";
        } else {
            text += std::to_string(arg.integer);
        }
    }
    return text + ")";
}

// The complete list of driver calls expected for one model, in CallText form. The word CLOCK
// stands for the model's maximum exposure clock, which the test fills in.
struct InitializeCalls {
    const char* model;
    std::vector<std::string> calls;
};

void PrintTo(const InitializeCalls& kind, std::ostream* os) { *os << kind.model; }

class InitializeCallsTest : public ::testing::TestWithParam<InitializeCalls> {};

// Initialize talks to the driver in a fixed order with fixed arguments.
TEST_P(InitializeCallsTest, TalkToTheDriverInOrderWithTheirArguments) {
    CameraSession s(GetParam().model);
    const std::optional<brcamsim::Model> model = brcamsim::FindModel(GetParam().model);
    ASSERT_TRUE(model.has_value());
    ASSERT_EQ(s.Camera().Initialize(), 0);
    std::vector<std::string> expected;
    // Iterates by value because the text is edited, while the parameter itself is const.
    for (std::string call : GetParam().calls) {
        const std::string clock = "CLOCK";
        // The search is case-sensitive, so "Clock" inside GetMaxExposureClock or
        // ExposureClockToTime is left alone. For a maximum of 1000, "ExposureClockToTime(CLOCK,
        // out)" would become "ExposureClockToTime(1000, out)".
        const size_t at = call.find(clock);
        if (at != std::string::npos) {
            call.replace(at, clock.size(), std::to_string(model->maxExposureClock));
        }
        expected.push_back(call);
    }
    std::vector<std::string> actual;
    // Read while the session is still alive, because deleting an open camera adds a CloseCamera
    // call to the journal.
    for (const brcamsim::CallRecord& call : brcamsim::Journal()) actual.push_back(CallText(call));
    EXPECT_EQ(actual, expected);
}

const std::vector<std::string> kOpening = {"OpenCamera(0)", "GetProductName(out, 255)",
                                           "GetRoiCount(out)", "GetColorArray(out)"};

// Puts the calls shared by all kinds in front of the kind's own. This gives 11 calls for "mono"
// and 12 for the two colour kinds, which also read the white balance gains.
std::vector<std::string> Calls(std::vector<std::string> tail) {
    std::vector<std::string> calls = kOpening;
    calls.insert(calls.end(), tail.begin(), tail.end());
    return calls;
}

INSTANTIATE_TEST_SUITE_P(
    ThreeKinds, InitializeCallsTest,
    ::testing::Values(
        InitializeCalls{"mono",
                        Calls({"SetPreviewPixelFormat(1)", "GetPreviewDataSize(out, out, out, out)",
                               "SetTargetBrightness(128, 0, 0)", "GetGainControlRange(out, out)",
                               "GetOutputFps(out)", "GetMaxExposureClock(out)",
                               "ExposureClockToTime(CLOCK, out)"})},
        InitializeCalls{
            "color",
            Calls({"SetPreviewPixelFormat(8)", "GetPreviewDataSize(out, out, out, out)",
                   "SetTargetBrightness(128, 0, 0)", "GetGainControlRange(out, out)",
                   "GetOutputFps(out)", "GetMaxExposureClock(out)",
                   "ExposureClockToTime(CLOCK, out)", "GetWhiteBalanceGain(out, out, out, out)"})},
        InitializeCalls{
            "color-roi",
            Calls({"SetPreviewPixelFormat(8)", "GetPreviewDataSize(out, out, out, out)",
                   "SetTargetBrightness(128, 0, 0)", "GetGainControlRange(out, out)",
                   "GetOutputFps(out)", "GetMaxExposureClock(out)",
                   "ExposureClockToTime(CLOCK, out)", "GetWhiteBalanceGain(out, out, out, out)"})}),
    [](const ::testing::TestParamInfo<InitializeCalls>& info) {
        std::string name = info.param.model;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

TEST(CameraConstruction, HasOnlyItsNameAndDescriptionBesidesTheTranspositionFlags) {
    CameraSession s("color-roi");
    EXPECT_EQ(Sorted(s.PropertyNames()), Sorted(kConstructionProperties));
    EXPECT_EQ(s.Read("Name"), "BRCam");
    EXPECT_EQ(s.Read("Description"), "BRENLO Camera Device Adapter");
    bool readOnly = false;
    EXPECT_EQ(s.Camera().QueryReadOnly("Name", readOnly), 0);
    EXPECT_TRUE(readOnly);
    // Nothing talks to the driver before Initialize.
    EXPECT_TRUE(brcamsim::Journal().empty());
    // Image dimensions are zero until Initialize has run, yet component count and bit depth
    // already report 1 and 8.
    EXPECT_EQ(s.Camera().ImageWidth(), 0u);
    EXPECT_EQ(s.Camera().ImageHeight(), 0u);
    EXPECT_EQ(s.Camera().ImageBytesPerPixel(), 0u);
    EXPECT_EQ(s.Camera().ImageBufferSize(), 0);
    EXPECT_EQ(s.Camera().ComponentCount(), 1u);
    EXPECT_EQ(s.Camera().ImageBitDepth(), 8u);
}

TEST(CameraConstruction, RegistersTheThirtyCameraStatusTexts) {
    const std::vector<std::pair<int, std::string>> texts = {
        {10401, "Failed to open."},
        {10402, "Failed to get the preview data size."},
        {10403, "Failed to set the pixel format."},
        {10404, "Failed to set the target brightness."},
        {10405, "Failed to get the auto gain control range."},
        {10406, "Failed to set the ALC-mode."},
        {10407, "Failed to get the ALC-mode."},
        {10408, "Failed to set the shutter gain value."},
        {10409, "Failed to get the shutter gain value."},
        {10410, "Failed to get the exposure time."},
        {10411, "Failed to set the exposure time."},
        {10412, "Failed to get the clock mode."},
        {10413, "Failed to set the clock mode."},
        {10414, "Failed to get the FPS."},
        {10415, "Failed to transfer the start of the image data."},
        {10416, "Failed to transfer the stop of the image data."},
        {10417, "Failed to snapshot."},
        {10418, "Live has been stopped with an unknown error."},
        {10419, "Failed to get the product name."},
        {10420, "Failed to set binning scan mode."},
        {10421, "Failed to get binning scan mode."},
        {10422, "Failed to set white balance mode."},
        {10423, "Failed to get white balance mode."},
        {10424, "Failed to set white balance gain."},
        {10425, "Failed to get white balance gain."},
        {10426, "Failed to get color array."},
        {10427, "Failed to set ROI."},
        {10428, "Failed to get ROI count."},
        {10429, "It can not be set in the current ALC mode."},
        {10430, "It can not be set in the current White Balance mode."},
    };
    CameraSession s("mono");
    for (const auto& [code, text] : texts) {
        char buffer[1024] = {};
        EXPECT_TRUE(s.Camera().ErrorTextFor(code, buffer)) << code;
        EXPECT_EQ(std::string(buffer), text) << code;
    }
    // 10431 is the first code past the registered range. The lookup returns false but still fills
    // the buffer with a generic text holding the code in decimal and hex: 10431 is 0x28bf.
    char buffer[1024] = {};
    EXPECT_FALSE(s.Camera().ErrorTextFor(10431, buffer));
    EXPECT_STREQ(buffer, "Error code 10431 (28bf hex)");
}

TEST(CameraConstruction, CopyNameFillsTheBufferWithTheNameAndZeros) {
    CameraSession s("mono");
    // The same camera is checked before and after Initialize, since the name must not depend on
    // it.
    for (bool initialize : {false, true}) {
        if (initialize) {
            ASSERT_EQ(s.Camera().Initialize(), 0);
        }
        char name[1024];
        // Filling with a non-zero byte proves that the zeros found later were written by CopyName.
        std::memset(name, 'x', sizeof name);
        s.Camera().CopyName(name);
        EXPECT_STREQ(name, "BRCam");
        // "BRCam" takes indexes 0 to 4, and indexes 5 to 1022 must be zero. Index 1023 keeps its
        // 'x', so CopyName writes 1023 bytes and leaves the last one of a 1024-byte buffer alone.
        EXPECT_TRUE(std::all_of(name + 5, name + 1023, [](char c) { return c == '\0'; }));
        EXPECT_EQ(name[1023], 'x');
    }
}

TEST_F(CameraTest, SecondInitializeSucceedsWithoutTalkingToTheDriver) {
    brtest::CameraSession& s = Open("color");
    // Open has already initialized the camera, so its driver calls are dropped to leave only those
    // of the second Initialize.
    brcamsim::ClearJournal();
    EXPECT_EQ(s.Camera().Initialize(), 0);
    EXPECT_TRUE(brcamsim::Journal().empty());
}

TEST_F(CameraTest, InitializeAgainAfterAFailureBeforeAnyPropertyRunsFromTheStart) {
    brtest::CameraSession& s = Open("color", false);
    // GetProductName fails before ProductName is created, so the retry meets no existing property
    // and can finish. The armed failure is used up by the first attempt.
    ASSERT_TRUE(brcamsim::FailNext("GetProductName", 1));
    EXPECT_EQ(s.Camera().Initialize(), 10419);
    EXPECT_EQ(s.Camera().Initialize(), 0);
    EXPECT_EQ(brcamsim::JournalCount("OpenCamera"), 2u);
    // The first connection is not lost: it is closed before the second one opens.
    EXPECT_EQ(brcamsim::OpenHandleCount(), 1u);
    EXPECT_EQ(s.Camera().Snap(), 0);
}

TEST_F(CameraTest, InitializeAgainAfterALaterFailureStopsAtTheExistingProductName) {
    brtest::CameraSession& s = Open("color", false);
    ASSERT_TRUE(brcamsim::FailNext("GetRoiCount", 1));
    EXPECT_EQ(s.Camera().Initialize(), 10428);
    // The first attempt created ProductName before GetRoiCount failed. The retry gets as far as
    // creating it again and returns 4, the status for a property that already exists.
    EXPECT_EQ(s.Camera().Initialize(), 4);
    EXPECT_EQ(brcamsim::OpenHandleCount(), 1u);
}

TEST_F(CameraTest, ShutdownClosesTheConnectionOnce) {
    brtest::CameraSession& s = Open("mono");
    EXPECT_EQ(s.Camera().Shutdown(), 0);
    EXPECT_EQ(s.Camera().Shutdown(), 0);
    EXPECT_EQ(brcamsim::JournalCount("CloseCamera"), 1u);
    EXPECT_EQ(brcamsim::OpenHandleCount(), 0u);
    // The properties stay; frames need an initialized camera.
    EXPECT_TRUE(s.Has("Exposure (msec)"));
    EXPECT_EQ(s.Camera().Snap(), 10417);
    s.Delete();
    // Deletion after Shutdown finds nothing left to close, so the count stays at one.
    EXPECT_EQ(brcamsim::JournalCount("CloseCamera"), 1u);
}

TEST(CameraShutdown, OfACameraNeverOpenedDoesNotCallTheDriver) {
    CameraSession s("mono");
    EXPECT_EQ(s.Camera().Shutdown(), 0);
    s.Delete();
    EXPECT_EQ(brcamsim::JournalCount("CloseCamera"), 0u);
}

TEST_F(CameraTest, InitializeAfterShutdownReopensAndStopsAtTheDuplicateProductName) {
    brtest::CameraSession& s = Open("mono");
    ASSERT_EQ(s.Camera().Shutdown(), 0);
    // Shutdown keeps the properties, so this run opens a new connection and then stops at
    // ProductName. That connection stays open until the camera is deleted.
    EXPECT_EQ(s.Camera().Initialize(), 4);
    EXPECT_EQ(brcamsim::JournalCount("OpenCamera"), 2u);
    EXPECT_EQ(brcamsim::OpenHandleCount(), 1u);
    s.Delete();
    EXPECT_EQ(brcamsim::OpenHandleCount(), 0u);
}

TEST_F(CameraTest, DeletingAnOpenCameraClosesItsConnection) {
    brtest::CameraSession& s = Open("color-roi");
    ASSERT_EQ(brcamsim::OpenHandleCount(), 1u);
    // No Shutdown comes first: deletion alone has to close the handle, and exactly once.
    s.Delete();
    EXPECT_EQ(brcamsim::OpenHandleCount(), 0u);
    EXPECT_EQ(brcamsim::JournalCount("CloseCamera"), 1u);
}

}  // namespace
