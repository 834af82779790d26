// Loading modules and driving a camera through the stand-in host (its checked property write
// included), against the small fake modules built beside this test; live runs: AcquisitionTest.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "tools/standin_host/HostError.h"
#include "tools/standin_host/HostedCamera.h"
#include "tools/standin_host/Module.h"
#include "tools/standin_host/StandinHost.h"

using standin::HostError;
using standin::Module;

namespace {

// Turns a refused load into its text, so that the parameterised test can search it. HostError is
// the one type caught; another exception leaves the function and fails the calling test.
std::string LoadError(const std::string& path) {
    try {
        Module::Load(path);
    } catch (const HostError& e) {
        return e.what();
    }
    return "";
}

// `problem` is a fragment of the expected message, not the whole of it, because the test searches
// for it. The pointers own nothing, so the text behind them has to live as long as the test
// program, as string literals do.
struct BadModule {
    const char* path;
    const char* problem;
};

class BadModuleTest : public ::testing::TestWithParam<BadModule> {};

// Path and problem are looked up in the same message, so a load error has to say which file was
// refused as well as why. The wording around the two stays free to change.
TEST_P(BadModuleTest, IsRefusedNamingTheFileAndTheProblem) {
    const std::string message = LoadError(GetParam().path);
    EXPECT_NE(message.find(GetParam().path), std::string::npos) << message;
    EXPECT_NE(message.find(GetParam().problem), std::string::npos) << message;
}

// The cases stop a load at successive stages: a file that cannot be opened, a module that lacks a
// needed function, and one whose interface version is 64 where the host needs 65.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadModuleTest,
    ::testing::Values(BadModule{"/nonexistent/libnothing.so", "cannot load module"},
                      BadModule{MISSING_EXPORT_MODULE, "does not export GetDeviceType"},
                      BadModule{WRONG_VERSION_MODULE,
                                "device interface version 64, this host "
                                "needs version 65"}));

TEST(ModuleTest, ListsTheCatalogueAndCreatesOnlyKnownDevices) {
    auto module = Module::Load(FAKE_MODULE);
    module->InitializeModuleData();
    EXPECT_EQ(module->InterfaceVersion(), 65);
    const auto catalogue = module->Catalogue();
    // Stops the test here if the count is wrong, since the lines below index the first entry.
    ASSERT_EQ(catalogue.size(), 1u);
    EXPECT_EQ(catalogue[0].name, "FakeCam");
    EXPECT_EQ(catalogue[0].type, 2);
    EXPECT_EQ(catalogue[0].description, "Fake camera for tests");
    // Device names are matched with their case: the catalogue holds "FakeCam", so "fakecam" is
    // refused.
    EXPECT_THROW(module->CreateDevice("fakecam"), HostError);
    // The device keeps its module loaded even when the module object goes first.
    standin::DevicePtr device = module->CreateDevice("FakeCam");
    // Gives up the test's own hold on the module before the device is used; the type code 2 must
    // still match the catalogue entry.
    module.reset();
    EXPECT_EQ(device->DeviceTypeCode(), 2);
}

// Members are destroyed in reverse order of declaration, so the camera goes before the host and
// the module it was built from. Keep that order when adding members.
class FakeCameraTest : public ::testing::Test {
protected:
    // The capacity parameter lets a derived fixture choose its own queue limits; the tests here
    // take the default.
    explicit FakeCameraTest(standin::QueueCapacity capacity = {})
        : module(Module::Load(FAKE_MODULE)), host(capacity) {
        // Set before the camera is made, so that messages logged while it is being created are
        // covered too.
        host.SetLogSink(nullptr);
        camera = std::make_unique<standin::HostedCamera>(*module, host, "FakeCam", "Cam1");
    }

    std::unique_ptr<Module> module;
    standin::StandinHost host;
    std::unique_ptr<standin::HostedCamera> camera;
};

TEST_F(FakeCameraTest, ReportsRefusalsWithTheDevicesTextAndCode) {
    camera->Write("Binning", "2");
    EXPECT_EQ(camera->Read("Binning"), "2");
    // A try block instead of EXPECT_THROW, because the fields of the exception are checked as
    // well; FAIL() reports a write that was accepted.
    try {
        camera->Write("Binning", "3");
        FAIL();
    } catch (const standin::PropertyError& e) {
        // The host builds this text from the attempted write, the device's own message, its code
        // and the allowed values, while Code() and DeviceText() give the device's part alone.
        EXPECT_STREQ(e.what(),
                     "cannot set \"Binning\" to \"3\": Invalid property value: Binning (code 3); "
                     "allowed values: 1, 2");
        EXPECT_EQ(e.Which(), standin::PropertyError::Kind::NotAllowed);
        EXPECT_EQ(e.Code(), 3);
        EXPECT_EQ(e.DeviceText(), "Invalid property value: Binning");
    }
    try {
        camera->Read("Binnig");
        FAIL();
    } catch (const standin::PropertyError& e) {
        // For an unknown name the message leaves out the device's code and text and offers the
        // closest name; both remain available from the exception, as checked below.
        EXPECT_STREQ(e.what(), "no property \"Binnig\"; did you mean \"Binning\"?");
        EXPECT_EQ(e.Which(), standin::PropertyError::Kind::UnknownName);
        EXPECT_EQ(e.ClosestName(), "Binning");
        EXPECT_EQ(e.Code(), 2);
        EXPECT_EQ(e.DeviceText(), "Invalid property name encountered: Binnig");
    }
    EXPECT_THROW(camera->Write("Name", "Other"), standin::PropertyError);  // read-only
    EXPECT_EQ(camera->Read("Name"), "FakeCam");
}

// `message` is the complete text, compared for equality, so a change in the host's wording has to
// be repeated in the table below.
struct RefusedWrite {
    const char* name;
    const char* value;
    standin::PropertyError::Kind kind;
    const char* message;
    int code;  // 0: refused before the device was asked
};

// FakeCameraTest already derives from testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class RefusedWriteTest : public FakeCameraTest,
                         public ::testing::WithParamInterface<RefusedWrite> {};

TEST_P(RefusedWriteTest, IsRefusedWithWhatTheCameraAllowsAndChangesNothing) {
    const RefusedWrite& write = GetParam();
    // Reading an unknown name throws, and two of the cases use one, so the value before the write
    // is fetched only for a property that exists.
    const bool exists = camera->HasProperty(write.name);
    const std::string before = exists ? camera->Read(write.name) : "";
    try {
        camera->Write(write.name, write.value);
        FAIL() << "accepted";
    } catch (const standin::PropertyError& e) {
        // The std::string makes this a comparison of text; two char pointers would be compared by
        // address.
        EXPECT_EQ(e.what(), std::string(write.message));
        EXPECT_EQ(e.Which(), write.kind);
        EXPECT_EQ(e.Code(), write.code);
    }
    if (exists) {
        EXPECT_EQ(camera->Read(write.name), before);
    }
}

using Kind = standin::PropertyError::Kind;
// Numbers are checked as a whole: "12ms" is refused despite its leading 12, and 99999999999, too
// large for a 32-bit integer, counts as not a whole number, not as out of range. These carry code
// 0. "abc" for Binning does reach the device and carries its code 3. An unknown name has code 2,
// with a suggestion only where a similar name exists.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedWriteTest,
    ::testing::Values(
        RefusedWrite{"Exposure (msec)", "abc", Kind::NotANumber,
                     "cannot set \"Exposure (msec)\" to \"abc\": not a number; allowed range: "
                     "0.5 .. 100",
                     0},
        RefusedWrite{"Exposure (msec)", "12ms", Kind::NotANumber,
                     "cannot set \"Exposure (msec)\" to \"12ms\": not a number; allowed range: "
                     "0.5 .. 100",
                     0},
        RefusedWrite{"Exposure (msec)", "nan", Kind::NotANumber,
                     "cannot set \"Exposure (msec)\" to \"nan\": not a number; allowed range: "
                     "0.5 .. 100",
                     0},
        RefusedWrite{"Exposure (msec)", "100.5", Kind::OutOfRange,
                     "cannot set \"Exposure (msec)\" to \"100.5\": out of range; allowed range: "
                     "0.5 .. 100",
                     0},
        RefusedWrite{"FrameGap-us", "2.5", Kind::NotANumber,
                     "cannot set \"FrameGap-us\" to \"2.5\": not a whole number", 0},
        RefusedWrite{"FrameGap-us", "99999999999", Kind::NotANumber,
                     "cannot set \"FrameGap-us\" to \"99999999999\": not a whole number", 0},
        RefusedWrite{"Binning", "abc", Kind::NotAllowed,
                     "cannot set \"Binning\" to \"abc\": Invalid property value: Binning (code "
                     "3); allowed values: 1, 2",
                     3},
        RefusedWrite{"Name", "Other", Kind::ReadOnly,
                     "cannot set \"Name\" to \"Other\": the property is read-only", 0},
        RefusedWrite{"exposure (MSEC)", "1", Kind::UnknownName,
                     "no property \"exposure (MSEC)\"; did you mean \"Exposure (msec)\"?", 2},
        RefusedWrite{"Nothing", "1", Kind::UnknownName, "no property \"Nothing\"", 2}));

// What Write refuses before the device is asked reaches the device unchecked, so that a caller
// sees the device's own refusal.
TEST_F(FakeCameraTest, WritesUncheckedForTheDevicesOwnRefusal) {
    // The same value goes through Write in the table above and is refused there with code 0 and
    // OutOfRange; here the device answers, giving code 3 and Refused.
    const std::string before = camera->Read("Exposure (msec)");
    try {
        camera->WriteUnchecked("Exposure (msec)", "100.5");
        FAIL() << "accepted";
    } catch (const standin::PropertyError& e) {
        EXPECT_EQ(e.Code(), 3);
        EXPECT_EQ(e.DeviceText(), "Invalid property value: Exposure (msec)");
        EXPECT_EQ(e.Which(), Kind::Refused);
    }
    EXPECT_EQ(camera->Read("Exposure (msec)"), before);
    camera->WriteUnchecked("Exposure (msec)", "12");
    // Compared as numbers, so the way the device formats 12 does not matter.
    EXPECT_DOUBLE_EQ(std::stod(camera->Read("Exposure (msec)")), 12.0);
}

TEST_F(FakeCameraTest, AcceptsNumbersInEveryFormTheDeviceReads) {
    // 0.5 and 100 are the limits themselves, so the range includes both ends. 1e1 is 10, a leading
    // plus is accepted, and 0.50004 lies just above the lower limit.
    for (const char* value : {"0.5", "100", "1e1", "+12.25", "0.50004"}) {
        EXPECT_NO_THROW(camera->Write("Exposure (msec)", value)) << value;
    }
    // The refusal messages for this property name no range, and a negative whole number is
    // accepted.
    EXPECT_NO_THROW(camera->Write("FrameGap-us", "-5"));
}

TEST_F(FakeCameraTest, DescribesEveryProperty) {
    const auto names = camera->PropertyNames();
    ASSERT_FALSE(names.empty());
    // A set drops duplicates, so equal sizes mean that no name is listed twice.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    for (const std::string& name : names) EXPECT_TRUE(camera->HasProperty(name)) << name;
    const standin::PropertyInfo exposure = camera->Describe("Exposure (msec)");
    EXPECT_EQ(exposure.type, 2);
    EXPECT_TRUE(exposure.hasLimits);
    EXPECT_DOUBLE_EQ(exposure.low, 0.5);
    EXPECT_DOUBLE_EQ(exposure.high, 100);
    const standin::PropertyInfo binning = camera->Describe("Binning");
    EXPECT_EQ(binning.allowedValues, (std::vector<std::string>{"1", "2"}));
    EXPECT_FALSE(binning.readOnly);
}

TEST_F(FakeCameraTest, SnapCopiesTheImageOut) {
    const standin::Frame frame = camera->Snap();
    EXPECT_EQ(frame.width, 8u);
    EXPECT_EQ(frame.height, 4u);
    // 8 x 4 pixels at one byte each make 32 bytes; the check also guards the index below.
    ASSERT_EQ(frame.pixels.size(), 32u);
    EXPECT_EQ(frame.pixels[5], 5);
}

}  // namespace
