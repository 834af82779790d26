// Settings documents against the simulated camera: taken and applied again on a fresh camera of
// each model, read from the recordings the writers make, refused values that change nothing,
// and the values that must be written in the camera's order.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/SimControl.h"
#include "tests/support/TestFolder.h"
#include "tools/framefiles/FileSink.h"
#include "tools/framefiles/SettingsFile.h"
#include "tools/imagefiles/ImageWriter.h"
#include "tools/standin_host/HostedCamera.h"
#include "tools/standin_host/Module.h"
#include "tools/standin_host/Region.h"
#include "tools/standin_host/Settings.h"
#include "tools/standin_host/StandinHost.h"

namespace {

namespace fs = std::filesystem;
using standin::HostedCamera;
using standin::KeyValues;
using standin::SettingsDocument;

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = brtest::FreshTestFolder(TEST_WORK_DIR);
        module = standin::Module::Load(CAMERA_MODULE);
        module->InitializeModuleData();
        host.SetLogSink(nullptr);
    }
    void TearDown() override {
        camera.reset();
        brtest::RemoveIfPassed(dir);
    }

    // A fresh camera of `model`, the one before it deleted first.
    HostedCamera& Fresh(const std::string& model) {
        camera.reset();
        brcamsim::Reset();
        EXPECT_TRUE(brcamsim::SelectModel(model));
        brcamsim::SetPaced(false);
        camera = std::make_unique<HostedCamera>(*module, host, "BRCam", "Camera");
        return *camera;
    }

    void Set(const KeyValues& values) {
        for (const auto& [name, value] : values) camera->Write(name, value);
    }

    std::string File(const std::string& name) const { return (dir / name).string(); }

    fs::path dir;
    std::unique_ptr<standin::Module> module;
    standin::StandinHost host;
    std::unique_ptr<HostedCamera> camera;
};

// Values away from each model's defaults, in manual modes, and a region where the model has one.
struct ModelCase {
    std::string model;
    KeyValues values;
    std::optional<standin::Region> region;
};

const std::vector<ModelCase>& ModelCases() {
    static const std::vector<ModelCase> cases = {
        {"mono",
         {{"Binning", "2"},
          {"Exposure (msec)", "33.2500"},
          {"ShutterGain", "200"},
          {"TransposeMirrorX", "1"},
          {"SnapDelay (msec)", "5"}},
         standin::Region{16, 8, 320, 240}},
        {"color",
         {{"ClockSpeed", "1/2 clock"},
          {"Exposure (msec)", "150.0000"},
          {"ALC_Mode", "Fixed Shutter/AGC"},
          {"WhiteBalance_GainR", "500"},
          {"TransposeXY", "1"}},
         std::nullopt},
        {"color-roi",
         {{"Binning", "2"},
          {"WhiteBalance_Mode", "Manual"},
          {"WhiteBalance_GainB", "222"},
          {"ALC_Mode", "Auto Shutter/Manual Gain"},
          {"ShutterGain", "300"},
          {"ReadoutTime", "1.5000"}},
         standin::Region{100, 50, 400, 300}},
    };
    return cases;
}

class SettingsRoundTrip : public SettingsTest, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(SettingsRoundTrip, SavedAndAppliedToAFreshCameraGivesTheSameProperties) {
    const ModelCase& model = GetParam();
    HostedCamera& first = Fresh(model.model);
    Set(model.values);
    if (model.region) first.SetRegion(*model.region);
    const KeyValues expected = first.RecordedProperties();
    framefiles::WriteSettingsFile(File("s.json"), standin::CaptureSettings(first));

    HostedCamera& second = Fresh(model.model);
    const SettingsDocument document = framefiles::ReadSettingsFile(File("s.json"));
    EXPECT_EQ(document.product, second.Read("ProductName"));
    const standin::SettingsOutcome outcome = standin::ApplySettings(second, document);
    EXPECT_EQ(second.RecordedProperties(), expected);
    EXPECT_TRUE(outcome.notApplicable.empty());
    EXPECT_TRUE(outcome.mismatches.empty()) << outcome.Notes(document).back();
    // Applied again, nothing is left to change.
    EXPECT_TRUE(standin::ApplySettings(second, document).written.empty());
}

INSTANTIATE_TEST_SUITE_P(Models, SettingsRoundTrip, ::testing::ValuesIn(ModelCases()),
                         [](const auto& info) {
                             std::string name = info.param.model;
                             for (char& c : name) c = c == '-' ? '_' : c;
                             return name;
                         });

class RecordingSettings : public SettingsTest, public ::testing::WithParamInterface<std::string> {};

// A recording written the way brcam writes one records the camera's values and region; applied
// to a fresh camera they give the recording's values.
TEST_P(RecordingSettings, ApplyTheRecordingsValues) {
    HostedCamera& recorder = Fresh("color-roi");
    Set({{"Binning", "2"}, {"Exposure (msec)", "12.5000"}, {"TransposeMirrorY", "1"}});
    recorder.SetRegion({10, 20, 300, 200});
    const KeyValues recorded = recorder.RecordedProperties();
    imagefiles::StackInfo info;
    info.stack = GetParam() != "png";
    info.properties = recorded;
    const std::string path = File("run." + GetParam());
    {
        auto writer = imagefiles::Open(path, info);
        standin::Frame frame = recorder.Snap();
        // The tags a snap file carries, one of them under a property's name with another value.
        frame.tags = {{"Camera", "Camera"}, {"Exposure (msec)", "99"}};
        writer->Add(framefiles::ViewOf(frame), framefiles::InfoOf(frame));
        writer->Close();
    }

    HostedCamera& fresh = Fresh("color-roi");
    const SettingsDocument document = framefiles::ReadSettingsFile(path);
    const standin::SettingsOutcome outcome = standin::ApplySettings(fresh, document);
    EXPECT_EQ(fresh.RecordedProperties(), recorded);
    EXPECT_TRUE(outcome.notApplicable.empty());
}

INSTANTIATE_TEST_SUITE_P(Formats, RecordingSettings,
                         ::testing::Values("ome.tif", "ome.zarr", "png"), [](const auto& info) {
                             std::string name = info.param;
                             for (char& c : name) c = c == '.' ? '_' : c;
                             return name;
                         });

TEST_F(SettingsTest, RefusedValuesChangeNothingAndAreEachNamedWithTheCamerasText) {
    HostedCamera& camera = Fresh("color");
    Set({{"Exposure (msec)", "20.0000"}, {"TransposeXY", "1"}});
    const KeyValues before = camera.RecordedProperties();
    SettingsDocument document = standin::CaptureSettings(camera);
    document.source = "bad.json";
    // Accepted values around two refused ones: a gain beyond its range, and a white balance
    // gain that the driver fails to set.
    document.values = {{"ClockSpeed", "1/4 clock"}, {"Exposure (msec)", "300.0000"},
                       {"ShutterGain", "9999"},     {"WhiteBalance_GainR", "600"},
                       {"TransposeXY", "0"},        {"TransposeMirrorX", "1"}};
    brcamsim::FailNext("SetWhiteBalanceGain", 1);
    try {
        standin::ApplySettings(camera, document);
        FAIL() << "applied a document with refused values";
    } catch (const standin::SettingsError& e) {
        ASSERT_EQ(e.Refusals().size(), 2u) << e.what();
        EXPECT_EQ(e.Refusals()[0].name, "ShutterGain");
        EXPECT_NE(e.Refusals()[0].message.find("128 .. 512"), std::string::npos);
        EXPECT_EQ(e.Refusals()[1].name, "WhiteBalance_GainR");
        EXPECT_EQ(e.Refusals()[1].deviceText, "Failed to set white balance gain.");
        const std::string message = e.what();
        EXPECT_NE(message.find("bad.json"), std::string::npos) << message;
        EXPECT_NE(message.find("\"ShutterGain\" to \"9999\""), std::string::npos) << message;
        EXPECT_NE(message.find("Failed to set white balance gain. (code 10424)"), std::string::npos)
            << message;
        EXPECT_TRUE(e.NotRestored().empty());
    }
    EXPECT_EQ(camera.RecordedProperties(), before);
}

// Pairs of values that the camera takes only one way round: written the other way, the second
// write is refused or undoes the first. The document holds both; ApplySettings gets them right.
struct OrderCase {
    std::string name;
    std::string model;
    KeyValues start;                            // the camera's values before the document
    std::pair<std::string, std::string> first;  // what the other one depends on
    std::pair<std::string, std::string> then;
    std::optional<standin::Region> region;  // written in place of `then` when given
};

class SettingsOrder : public SettingsTest, public ::testing::WithParamInterface<OrderCase> {
protected:
    void Start(const OrderCase& row) {
        Fresh(row.model);
        Set(row.start);
    }
    // The pair's two values as the camera has them now (the region as its text).
    std::pair<std::string, std::string> Now(const OrderCase& row) {
        return {camera->Read(row.first.first), row.region
                                                   ? standin::RegionText(camera->ReadRegion())
                                                   : camera->Read(row.then.first)};
    }
    std::pair<std::string, std::string> Wanted(const OrderCase& row) {
        return {row.first.second, row.region ? standin::RegionText(*row.region) : row.then.second};
    }
};

TEST_P(SettingsOrder, WrongWayRoundFailsAndTheDocumentIsAppliedRight) {
    const OrderCase& row = GetParam();
    Start(row);
    bool refused = false;
    try {
        if (row.region) {
            camera->SetRegion(*row.region);
        } else {
            camera->Write(row.then.first, row.then.second);
        }
        camera->Write(row.first.first, row.first.second);
    } catch (const standin::HostError&) {
        refused = true;
    }
    EXPECT_TRUE(refused || Now(row) != Wanted(row)) << "the pair does not depend on its order";

    Start(row);
    SettingsDocument document;
    // Listed dependent first, so that the order comes from the camera's needs alone.
    if (!row.region) document.values.push_back(row.then);
    document.values.push_back(row.first);
    document.region = row.region;
    standin::ApplySettings(*camera, document);
    EXPECT_EQ(Now(row), Wanted(row));
}

INSTANTIATE_TEST_SUITE_P(Pairs, SettingsOrder,
                         ::testing::Values(
                             // The clock moves the exposure's upper limit.
                             OrderCase{"ClockBeforeExposure",
                                       "color",
                                       {{"ClockSpeed", "Reference clock"}},
                                       {"ClockSpeed", "1/4 clock"},
                                       {"Exposure (msec)", "700.0000"},
                                       std::nullopt},
                             // An automatic-shutter mode refuses the exposure.
                             OrderCase{"LightControlBeforeExposure",
                                       "mono",
                                       {{"ALC_Mode", "Auto Shutter/AGC"}},
                                       {"ALC_Mode", "Fixed Shutter/Manual Gain"},
                                       {"Exposure (msec)", "33.3000"},
                                       std::nullopt},
                             // A change of mode writes the exposure back with two decimals.
                             OrderCase{"LightControlBeforeFineExposure",
                                       "mono",
                                       {{"ALC_Mode", "Fixed Shutter/Manual Gain"}},
                                       {"ALC_Mode", "Fixed Shutter/AGC"},
                                       {"Exposure (msec)", "12.3750"},
                                       std::nullopt},
                             // An automatic-gain mode refuses the gain.
                             OrderCase{"LightControlBeforeGain",
                                       "color-roi",
                                       {{"ALC_Mode", "Fixed Shutter/AGC"}},
                                       {"ALC_Mode", "Auto Shutter/Manual Gain"},
                                       {"ShutterGain", "321"},
                                       std::nullopt},
                             // "Off" refuses every white-balance gain.
                             OrderCase{"WhiteBalanceModeBeforeGain",
                                       "color",
                                       {{"WhiteBalance_Mode", "Off"}},
                                       {"WhiteBalance_Mode", "Manual"},
                                       {"WhiteBalance_GainR", "500"},
                                       std::nullopt},
                             // A change of binning makes the image the whole binned sensor.
                             OrderCase{"BinningBeforeRegion",
                                       "color-roi",
                                       {},
                                       {"Binning", "2"},
                                       {"", ""},
                                       standin::Region{10, 10, 200, 100}}),
                         [](const auto& info) { return info.param.name; });

TEST_F(SettingsTest, ADocumentOfAnotherCameraSaysWhatDoesNotApply) {
    HostedCamera& colour = Fresh("color-roi");
    Set({{"ShutterGain", "250"}});
    const SettingsDocument document = standin::CaptureSettings(colour);

    HostedCamera& mono = Fresh("mono");
    const standin::SettingsOutcome outcome = standin::ApplySettings(mono, document);
    EXPECT_TRUE(outcome.otherKind);
    EXPECT_EQ(mono.Read("ShutterGain"), "250");
    const std::vector<std::string> notes = outcome.Notes(document);
    ASSERT_FALSE(notes.empty());
    EXPECT_NE(notes[0].find("the settings are of a BRC-C1920R Color ROI; this camera is a "
                            "BRC-M1310 Monochrome: "),
              std::string::npos)
        << notes[0];
    EXPECT_NE(notes[0].find("WhiteBalance_Mode"), std::string::npos) << notes[0];
    // The whole colour sensor is the whole sensor here too.
    const standin::Region region = mono.ReadRegion();
    EXPECT_EQ(standin::RegionText(region), "0,0,1280,1024");
}

TEST_F(SettingsTest, TextsThatAreNoSettingsDocumentAreRefusedWithTheReason) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"not json", "not JSON"},
        {"{\"properties\": {}}", "not a brcam settings document"},
        {"{\"format\": \"brcam-settings\", \"version\": 2}", "version 2, newer than"},
        {"{\"format\": \"brcam-settings\", \"version\": 1, \"properties\": {\"A\": [1]}}",
         "\"A\" is neither text nor a number"},
        {"{\"format\": \"brcam-settings\", \"version\": 1, \"region\": {\"x\": -1}}",
         "\"region\" needs x, y, width and height"},
    };
    for (const auto& [text, reason] : cases) {
        try {
            standin::ParseSettingsJson(text, "f.json");
            ADD_FAILURE() << "accepted " << text;
        } catch (const standin::HostError& e) {
            EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("f.json"), std::string::npos) << e.what();
        }
    }
    // Numbers are taken as the camera's text for them.
    const SettingsDocument numbers = standin::ParseSettingsJson(
        "{\"format\": \"brcam-settings\", \"version\": 1, \"properties\": {\"Binning\": 2, "
        "\"Exposure (msec)\": 12.5}}",
        "f.json");
    EXPECT_EQ(numbers.values, (KeyValues{{"Binning", "2"}, {"Exposure (msec)", "12.5"}}));
}

}  // namespace
