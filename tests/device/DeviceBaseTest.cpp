// The device base: registry operations, the read and write protocols, error texts, limits,
// the values the host stores and the shared number-to-text buffer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/device/TestCamera.h"
#include "tests/support/RecordingHost.h"

namespace {

// Checks the property registry and the host-facing operations of the device base through a
// TestCamera with three sample properties. The camera's test handler records each call by kind,
// and tests steer it through handlerStatus and valueOnRead to make an action fail or supply a
// value. Many operations also leave the property's name in lastPropertyName, which a later error
// text picks up and clears, so the order of calls within a test matters. The tests outside the
// fixture cover number formatting and the clock of a camera that never had a host.
class DeviceBaseTest : public testing::Test {
protected:
    // A writable Integer "Binning" with allowed values 1 and 2 and the test handler, a Float
    // "Exposure (msec)" with limits 0 to 100, and a read-only String "Mode".
    void SetUp() override {
        // A failed ASSERT in SetUp makes the framework skip the test body, so no test runs on a
        // half-built set of properties.
        ASSERT_EQ(camera.DefineProperty("Binning", "1", dev::Integer, false, camera.NewAction()),
                  0);
        ASSERT_EQ(camera.ReplaceAllowedValues("Binning", {"1", "2"}), 0);
        ASSERT_EQ(camera.DefineFloatProperty("Exposure (msec)", 10.0), 0);
        ASSERT_EQ(camera.RestrictPropertyRange("Exposure (msec)", 0, 100), 0);
        ASSERT_EQ(camera.DefineProperty("Mode", "Auto", dev::String, true, camera.NewAction()), 0);
        camera.AttachHost(&host);
    }

    // Reading has side effects that tests must allow for: it runs the property's action with
    // BeforeRead and records the name in lastPropertyName.
    std::string Read(const char* name) {
        char text[1024] = {};
        EXPECT_EQ(camera.ReadPropertyText(name, text), 0) << name;
        return text;
    }

    // Fetching the text of a registered code clears lastPropertyName, so a second call can give a
    // different text. An unregistered code leaves the name alone; pass false for those.
    std::string ErrorText(int code, bool expectRegistered = true) {
        char text[1024] = {};
        EXPECT_EQ(camera.ErrorTextFor(code, text), expectRegistered) << code;
        return text;
    }

    brtest::RecordingHost host;
    TestCamera camera;
};

// ---- Writing.

TEST_F(DeviceBaseTest, WriteStoresThenRunsTheAction) {
    EXPECT_EQ(camera.WritePropertyText("Binning", "2"), 0);
    EXPECT_EQ(camera.CallCount(dev::AfterWrite), 1u);
    EXPECT_EQ(Read("Binning"), "2");
}

TEST_F(DeviceBaseTest, ActionFailureIsReturnedAndTheValueStays) {
    // The value is stored before the action runs and is not rolled back when the action fails, so
    // the caller gets 10401 although "2" is now in place.
    camera.handlerStatus = 10401;
    EXPECT_EQ(camera.WritePropertyText("Binning", "2"), 10401);
    EXPECT_EQ(camera.lastPropertyName, "Binning");
    // The handler would return the same status for the read below and make it fail too.
    camera.handlerStatus = 0;
    EXPECT_EQ(Read("Binning"), "2");
}

TEST_F(DeviceBaseTest, ReadOnlyWritesAreIgnored) {
    // A write to a read-only property is dropped silently: status 0, no action, old value.
    EXPECT_EQ(camera.WritePropertyText("Mode", "Manual"), 0);
    EXPECT_EQ(camera.CallCount(dev::AfterWrite), 0u);
    EXPECT_EQ(Read("Mode"), "Auto");
}

TEST_F(DeviceBaseTest, RefusedWritesLeaveTheValueAndNameTheProperty) {
    EXPECT_EQ(camera.WritePropertyText("Binning", "3"), 3);  // not allowed
    EXPECT_EQ(ErrorText(3), "Invalid property value: Binning");
    // Going over the upper limit of 100 by 0.00006 is enough to be refused.
    EXPECT_EQ(camera.WritePropertyText("Exposure (msec)", "100.00006"), 3);  // above the limit
    EXPECT_EQ(ErrorText(3), "Invalid property value: Exposure (msec)");
    // A refused value never reaches the action, because the check comes before the store.
    EXPECT_EQ(camera.CallCount(dev::AfterWrite), 0u);
    EXPECT_EQ(Read("Binning"), "1");
    EXPECT_EQ(Read("Exposure (msec)"), "10.0000");
}

TEST_F(DeviceBaseTest, NullTextsFromTheHostAreHandled) {
    // "Mode" is read-only, so the null text ends as an ignored write and not as an error.
    EXPECT_EQ(camera.WritePropertyText("Mode", nullptr), 0);
    EXPECT_EQ(camera.WritePropertyText(nullptr, "1"), 2);
    EXPECT_EQ(camera.lastPropertyName, "");
    char text[1024];
    EXPECT_EQ(camera.ReadPropertyText(nullptr, text), 2);
    // A null buffer does not turn a good read into a failure; the status is still 0.
    EXPECT_EQ(camera.ReadPropertyText("Binning", nullptr), 0);
    EXPECT_FALSE(camera.PropertyExists(nullptr));
    EXPECT_FALSE(camera.ErrorTextFor(99, nullptr));
    camera.AssignLabel(nullptr);
    camera.CopyLabel(nullptr);
    EXPECT_FALSE(camera.AllowedValueAt(nullptr, 0, text));
    EXPECT_EQ(camera.AllowedValueCount(nullptr), 0u);
    // The index alone decides the result, whether or not there is a buffer to fill.
    EXPECT_TRUE(camera.PropertyNameAt(0, nullptr));

    // A null name is no name at all, not the empty one.
    ASSERT_EQ(camera.DefineProperty("", "empty", dev::String), 0);
    EXPECT_EQ(camera.ReadPropertyText(nullptr, text), 2);
    EXPECT_EQ(camera.WritePropertyText(nullptr, "changed"), 2);
    EXPECT_FALSE(camera.PropertyExists(nullptr));
    EXPECT_EQ(Read(""), "empty");
}

// ---- Reading.

TEST_F(DeviceBaseTest, ReadRunsTheActionFirst) {
    // The handler puts this value into the property during BeforeRead. Getting "2" rather than the
    // stored "1" shows that the text is copied out after the action has run.
    camera.valueOnRead = "2";
    EXPECT_EQ(Read("Binning"), "2");
    ASSERT_EQ(camera.calls.size(), 1u);
    EXPECT_EQ(camera.calls[0].kind, dev::BeforeRead);
    EXPECT_EQ(camera.calls[0].property, camera.FindProperty("Binning"));
}

TEST_F(DeviceBaseTest, FailingReadActionLeavesTheBufferAlone) {
    // When the action fails, its status is returned and nothing is copied, so the host must not
    // use the buffer.
    camera.handlerStatus = 10410;
    char text[1024] = "untouched";
    EXPECT_EQ(camera.ReadPropertyText("Binning", text), 10410);
    EXPECT_STREQ(text, "untouched");
}

TEST_F(DeviceBaseTest, LongTextsAreCutToTheHostBuffer) {
    ASSERT_EQ(camera.DefineProperty("Long", std::string(3000, 'a'), dev::String, false), 0);
    GuardedBuffer buffer;
    EXPECT_EQ(camera.ReadPropertyText("Long", buffer.data()), 0);
    // 3000 characters are cut to 1023, leaving room for the terminator in the host's 1024 bytes.
    EXPECT_EQ(buffer.text(), std::string(1023, 'a'));
    EXPECT_TRUE(buffer.TailUntouched());
}

// ---- Error texts and lastPropertyName.

TEST_F(DeviceBaseTest, ReadRecordsTheNameEvenOnSuccess) {
    Read("Binning");
    EXPECT_EQ(ErrorText(2), "Invalid property name encountered: Binning");
    // The first call appended the recorded name and cleared it, so the same code now gives the
    // bare text.
    EXPECT_EQ(ErrorText(2), "Invalid property name encountered: ");
}

TEST_F(DeviceBaseTest, UnregisteredCodeKeepsTheName) {
    EXPECT_EQ(camera.WritePropertyText("Binning", "9"), 3);
    // Code 22 has no registered text. The generic one does not use up the name, which is why the
    // next line can still report "Binning".
    EXPECT_EQ(ErrorText(22, false), "Error code 22 (16 hex)");
    EXPECT_EQ(ErrorText(3), "Invalid property value: Binning");
}

TEST_F(DeviceBaseTest, CodesWithoutANameClearItToo) {
    Read("Binning");
    // This text does not include the name, yet fetching it clears the name: the text for code 4
    // then ends without one.
    EXPECT_EQ(ErrorText(38), "This property is not sequenceable");
    EXPECT_EQ(ErrorText(4), "Duplicate property names are not allowed: ");
}

TEST_F(DeviceBaseTest, GenericTexts) {
    struct Case {
        int code;
        const char* text;
    };
    // The hex part is the 32-bit pattern of the code without leading zeros: 22 gives 16 and -1
    // gives ffffffff. The smallest int is written as a subtraction because its digits alone do not
    // fit an int.
    for (const Case& c :
         {Case{22, "Error code 22 (16 hex)"}, Case{-1, "Error code -1 (ffffffff hex)"},
          Case{0, "Error code 0 (0 hex)"}, Case{13, "Error code 13 (d hex)"},
          Case{40, "Error code 40 (28 hex)"}, Case{255, "Error code 255 (ff hex)"},
          Case{-2147483647 - 1, "Error code -2147483648 (80000000 hex)"}}) {
        EXPECT_EQ(ErrorText(c.code, false), c.text);
    }
}

TEST_F(DeviceBaseTest, DefaultTexts) {
    // Codes 2 to 5 end in a colon and a space because the recorded name is appended to them. No
    // name has been recorded at this point, so they appear bare.
    const std::vector<std::pair<int, std::string>> expected{
        {1, "Unknown error in the device"},
        {2, "Invalid property name encountered: "},
        {3, "Invalid property value: "},
        {4, "Duplicate property names are not allowed: "},
        {5, "Invalid property type: "},
        {6, "Native module failed to load"},
        {7, "Unsupported data format encountered"},
        {8, "Device adapter inconsistent with the actual device"},
        {9, "Device not supported by the adapter"},
        {10, "Label not defined"},
        {11, "Unsupported device command"},
        {12, "Invalid state (position) requested"},
        {14, "Serial command failed.  Is the device connected to the serial port?"},
        {16,
         "Unexpected response from serial port. Is the device connected to the correct serial "
         "port?"},
        {20, "Position label already in use"},
        {23, "Requested channel is not defined."},
        {24,
         "Specified property limits are not valid. Either the property already has a set of "
         "discrete values, or the range is invalid"},
        {30,
         "Camera is busy acquiring images.  Stop camera activity before changing this property"},
        {32, "The device can not set this property at this moment"},
        {34, "t.b.d."},
        {35, "Unable to communicate with the device."},
        {36, "Parent module (Hub) is not available or defined for this device!"},
        {37, "Duplicate Device Library Name"},
        {38, "This property is not sequenceable"},
        {39, "Sequence is too large for this device"},
        {41, "This command has not yet been implemented for this devce."},
    };
    EXPECT_EQ(expected.size(), 26u);
    for (const auto& entry : expected) EXPECT_EQ(ErrorText(entry.first), entry.second);
    // These 17 codes and the 26 above cover 0 to 42 without a gap, so a text added for one of them
    // fails here.
    for (int code : {0, 13, 15, 17, 18, 19, 21, 22, 25, 26, 27, 28, 29, 31, 33, 40, 42}) {
        ErrorText(code, false);
    }
}

TEST_F(DeviceBaseTest, RegisteredTextsReplaceEarlierOnes) {
    camera.RegisterErrorText(10417, "Failed to snapshot.");
    EXPECT_EQ(ErrorText(10417), "Failed to snapshot.");
    // Default texts can be replaced in the same way as the device's own.
    camera.RegisterErrorText(1, "Something else");
    EXPECT_EQ(ErrorText(1), "Something else");
}

// ---- Missing properties.

TEST_F(DeviceBaseTest, PerNameOperationsOnAMissingPropertyReturn2AndRecordTheName) {
    bool flag = true;
    double limit = 5.0;
    int number = 5;
    char text[1024];
    const std::vector<std::pair<const char*, std::function<int()>>> operations{
        {"ReadPropertyText", [&] { return camera.ReadPropertyText("Nope", text); }},
        {"WritePropertyText", [&] { return camera.WritePropertyText("Nope", "1"); }},
        {"QueryReadOnly", [&] { return camera.QueryReadOnly("Nope", flag); }},
        {"QueryPreInit", [&] { return camera.QueryPreInit("Nope", flag); }},
        {"QueryHasLimits", [&] { return camera.QueryHasLimits("Nope", flag); }},
        {"QueryLowerLimit", [&] { return camera.QueryLowerLimit("Nope", limit); }},
        {"QueryUpperLimit", [&] { return camera.QueryUpperLimit("Nope", limit); }},
        {"QuerySequenceable", [&] { return camera.QuerySequenceable("Nope", flag); }},
        {"QuerySequenceCapacity", [&] { return camera.QuerySequenceCapacity("Nope", number); }},
        {"BeginPropertySequence", [&] { return camera.BeginPropertySequence("Nope"); }},
        {"EndPropertySequence", [&] { return camera.EndPropertySequence("Nope"); }},
        {"EmptyPropertySequence", [&] { return camera.EmptyPropertySequence("Nope"); }},
        {"AppendPropertySequenceValue",
         [&] { return camera.AppendPropertySequenceValue("Nope", "1"); }},
        {"LoadPropertySequence", [&] { return camera.LoadPropertySequence("Nope"); }},
        {"RestrictPropertyRange", [&] { return camera.RestrictPropertyRange("Nope", 0, 1); }},
    };
    for (const auto& operation : operations) {
        // Cleared before each call, so that the name found afterwards comes from this operation
        // and not from the one before.
        camera.lastPropertyName.clear();
        EXPECT_EQ(operation.second(), 2) << operation.first;
        EXPECT_EQ(camera.lastPropertyName, "Nope") << operation.first;
    }
    // The marker values are unchanged: these operations do not write their results when the
    // property is missing.
    EXPECT_TRUE(flag);
    EXPECT_EQ(limit, 5.0);
    EXPECT_EQ(number, 5);
    // RestrictPropertyRange logs limits it refuses, but not a missing property.
    EXPECT_TRUE(host.Logs().empty());
}

TEST_F(DeviceBaseTest, SomeLookupsOfAMissingPropertyDoNotRecord) {
    camera.lastPropertyName = "Before";  // neither recorded over nor cleared
    int type = 0;
    EXPECT_EQ(camera.QueryPropertyType("Nope", type), 2);
    // An exception among the queries: the type is written even on failure, as Float, so the status
    // has to be checked before the type is used.
    EXPECT_EQ(type, dev::Float);
    EXPECT_FALSE(camera.PropertyExists("Nope"));
    EXPECT_EQ(camera.AllowedValueCount("Nope"), 0u);
    char text[1024] = "untouched";
    EXPECT_FALSE(camera.AllowedValueAt("Nope", 0, text));
    EXPECT_STREQ(text, "untouched");
    // The allowed-value operations return 2 or false for a missing name without recording it, so
    // an error text fetched afterwards would show an older name or none.
    EXPECT_EQ(camera.ReplaceAllowedValues("Nope", {"a"}), 2);
    EXPECT_EQ(camera.AppendAllowedValue("Nope", "a"), 2);
    EXPECT_FALSE(camera.DropAllowedValues("Nope"));
    EXPECT_EQ(camera.lastPropertyName, "Before");
}

// ---- Queries.

TEST_F(DeviceBaseTest, FlagAndTypeQueries) {
    bool flag = true;
    EXPECT_EQ(camera.QueryReadOnly("Mode", flag), 0);
    EXPECT_TRUE(flag);
    EXPECT_EQ(camera.QueryReadOnly("Binning", flag), 0);
    EXPECT_FALSE(flag);
    // Set back to true, since the false left by the previous query would hide one that writes
    // nothing.
    flag = true;
    EXPECT_EQ(camera.QueryPreInit("Binning", flag), 0);
    EXPECT_FALSE(flag);
    int type = 0;
    EXPECT_EQ(camera.QueryPropertyType("Binning", type), 0);
    // Compared as plain numbers, because these are the values the host receives: 1 for String, 2
    // for Float, 3 for Integer.
    EXPECT_EQ(type, 3);
    EXPECT_EQ(camera.QueryPropertyType("Mode", type), 0);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(camera.QueryPropertyType("Exposure (msec)", type), 0);
    EXPECT_EQ(type, 2);
}

TEST_F(DeviceBaseTest, LimitQueries) {
    bool hasLimits = false;
    double low = -1, high = -1;
    EXPECT_EQ(camera.QueryHasLimits("Exposure (msec)", hasLimits), 0);
    EXPECT_TRUE(hasLimits);
    EXPECT_EQ(camera.QueryLowerLimit("Exposure (msec)", low), 0);
    EXPECT_EQ(camera.QueryUpperLimit("Exposure (msec)", high), 0);
    EXPECT_EQ(low, 0.0);
    EXPECT_EQ(high, 100.0);

    // Marker values again. Without limits both queries succeed and give 0, so only QueryHasLimits
    // tells this case from a real range of 0 to 0.
    low = high = -1;
    EXPECT_EQ(camera.QueryHasLimits("Mode", hasLimits), 0);
    EXPECT_FALSE(hasLimits);
    EXPECT_EQ(camera.QueryLowerLimit("Mode", low), 0);
    EXPECT_EQ(camera.QueryUpperLimit("Mode", high), 0);
    EXPECT_EQ(low, 0.0);
    EXPECT_EQ(high, 0.0);
}

TEST_F(DeviceBaseTest, NamesComeInByteOrder) {
    std::vector<std::string> names;
    char text[1024];
    for (unsigned i = 0; i < camera.PropertyCount(); ++i) {
        ASSERT_TRUE(camera.PropertyNameAt(i, text));
        names.push_back(text);
    }
    // The three names from SetUp and the four transposition properties the camera has from
    // construction, in sorted order and not in order of definition.
    const std::vector<std::string> expected{
        "Binning",          "Exposure (msec)",  "Mode",       "TransposeCorrection",
        "TransposeMirrorX", "TransposeMirrorY", "TransposeXY"};
    EXPECT_EQ(names, expected);
    ASSERT_EQ(camera.DefineProperty("alpha", "", dev::String), 0);
    ASSERT_EQ(camera.DefineProperty("Zeta", "", dev::String), 0);
    ASSERT_TRUE(camera.PropertyNameAt(camera.PropertyCount() - 1, text));
    EXPECT_STREQ(text, "alpha");  // lower-case initials after every upper-case one
    std::strcpy(text, "untouched");
    // The count itself is the first index out of range; the call returns false and leaves the
    // buffer alone.
    EXPECT_FALSE(camera.PropertyNameAt(camera.PropertyCount(), text));
    EXPECT_STREQ(text, "untouched");
}

TEST_F(DeviceBaseTest, AllowedValuesComeInByteOrder) {
    // "Auto" is given twice but kept once, so three values remain. The list can be set on a
    // read-only property too.
    ASSERT_EQ(camera.ReplaceAllowedValues("Mode", {"Off", "Auto", "Manual", "Auto"}), 0);
    EXPECT_EQ(camera.AllowedValueCount("Mode"), 3u);
    std::vector<std::string> values;
    char text[1024];
    for (unsigned i = 0; i < 3; ++i) {
        ASSERT_TRUE(camera.AllowedValueAt("Mode", i, text));
        values.push_back(text);
    }
    EXPECT_EQ(values, (std::vector<std::string>{"Auto", "Manual", "Off"}));
    EXPECT_FALSE(camera.AllowedValueAt("Mode", 3, text));
    // Sorts between "Auto" and "Manual" and so takes index 1. An index obtained before a value is
    // added may mean another value afterwards.
    EXPECT_EQ(camera.AppendAllowedValue("Mode", "Bright"), 0);
    ASSERT_TRUE(camera.AllowedValueAt("Mode", 1, text));
    EXPECT_STREQ(text, "Bright");
}

// ---- Sequences: no property of this system is sequenceable.

TEST_F(DeviceBaseTest, SequenceOperationsReport38AfterTheCheck) {
    bool sequenceable = true;
    EXPECT_EQ(camera.QuerySequenceable("Binning", sequenceable), 0);
    EXPECT_FALSE(sequenceable);
    // The action is asked first, which gives it the chance to set a sequence capacity. The handler
    // sets none here, so the property stays not sequenceable.
    EXPECT_EQ(camera.CallCount(dev::SequenceableCheck), 1u);
    EXPECT_EQ(camera.lastPropertyName, "");

    int capacity = 7;
    const std::vector<std::function<int()>> operations{
        [&] { return camera.QuerySequenceCapacity("Binning", capacity); },
        [&] { return camera.BeginPropertySequence("Binning"); },
        [&] { return camera.EndPropertySequence("Binning"); },
        [&] { return camera.EmptyPropertySequence("Binning"); },
        [&] { return camera.AppendPropertySequenceValue("Binning", "1"); },
        [&] { return camera.LoadPropertySequence("Binning"); },
    };
    for (const auto& operation : operations) {
        camera.lastPropertyName.clear();
        EXPECT_EQ(operation(), 38);
        EXPECT_EQ(camera.lastPropertyName, "Binning");
    }
    EXPECT_EQ(capacity, 7);
    // One check from QuerySequenceable and one from each of the six operations; none of them went
    // on to start a sequence.
    EXPECT_EQ(camera.CallCount(dev::SequenceableCheck), 7u);
    EXPECT_EQ(camera.CallCount(dev::SequenceStart), 0u);
}

TEST_F(DeviceBaseTest, SequenceableCheckStatusIsIgnored) {
    // If the status of the check counted, the calls below would return 99 instead of 0 and 38.
    camera.handlerStatus = 99;
    bool sequenceable = true;
    EXPECT_EQ(camera.QuerySequenceable("Binning", sequenceable), 0);
    EXPECT_EQ(camera.BeginPropertySequence("Binning"), 38);
}

TEST_F(DeviceBaseTest, SequenceableProperty) {
    dev::Property* binning = camera.FindProperty("Binning");
    // A capacity above 0 is what makes a property sequenceable; the test sets it directly instead
    // of through the action.
    binning->AssignSequenceCapacity(1);
    int capacity = 0;
    EXPECT_EQ(camera.QuerySequenceCapacity("Binning", capacity), 0);
    EXPECT_EQ(capacity, 1);
    EXPECT_EQ(camera.AppendPropertySequenceValue("Binning", "1"), 0);
    // The capacity of 1 is used up by the first value, so the second is refused with 39.
    EXPECT_EQ(camera.AppendPropertySequenceValue("Binning", "2"), 39);
    // The check before each operation gets this status as well and ignores it; the 5 returned
    // below comes from the start, stop and load actions themselves.
    camera.handlerStatus = 5;
    EXPECT_EQ(camera.BeginPropertySequence("Binning"), 5);
    EXPECT_EQ(camera.EndPropertySequence("Binning"), 5);
    EXPECT_EQ(camera.LoadPropertySequence("Binning"), 5);
    camera.handlerStatus = 0;
    EXPECT_EQ(camera.EmptyPropertySequence("Binning"), 0);
    EXPECT_TRUE(binning->SequenceValues().empty());
    EXPECT_EQ(camera.CallCount(dev::SequenceStart), 1u);
    EXPECT_EQ(camera.CallCount(dev::SequenceStop), 1u);
    EXPECT_EQ(camera.CallCount(dev::SequenceLoaded), 1u);
}

// ---- Defining properties.

TEST_F(DeviceBaseTest, DuplicateNameIsRefusedAndTheActionStaysTheCaller) {
    // Created with plain new so that ownership can be tested: a refused definition must neither
    // keep nor delete the action, or the delete below would be a second one.
    auto* action = new TestCamera::DeviceAction(&camera, &TestCamera::Handler);
    EXPECT_EQ(camera.DefineProperty("Binning", "2", dev::Integer, false, action), 4);
    delete action;  // still ours
    EXPECT_EQ(camera.DefineProperty("Binning", "2", dev::String, false, camera.NewAction()), 4);
    // The refused definitions, one of them with another type, changed neither the value nor the
    // allowed values.
    EXPECT_EQ(Read("Binning"), "1");
    EXPECT_EQ(camera.AllowedValueCount("Binning"), 2u);
}

TEST_F(DeviceBaseTest, UnknownTypeIsRefused) {
    // 0 and 4 lie just outside the valid types 1 to 3.
    EXPECT_EQ(camera.DefineProperty("New", "1", static_cast<dev::PropertyType>(0)), 5);
    EXPECT_EQ(camera.DefineProperty("New", "1", static_cast<dev::PropertyType>(4), false,
                                    camera.NewAction()),
              5);
    EXPECT_FALSE(camera.PropertyExists("New"));
}

TEST_F(DeviceBaseTest, DefinitionDoesNotRunTheAction) {
    // A successful definition takes the action over, so nothing here deletes it.
    ASSERT_EQ(camera.DefineProperty("Gain", "5", dev::Integer, false,
                                    new TestCamera::DeviceAction(&camera, &TestCamera::Handler)),
              0);
    EXPECT_TRUE(camera.calls.empty());
    EXPECT_EQ(camera.WritePropertyText("Gain", "6"), 0);
    EXPECT_EQ(camera.CallCount(dev::AfterWrite), 1u);
}

TEST_F(DeviceBaseTest, FloatAndIntegerDefinitionsWriteTheirInitialText) {
    struct Case {
        double value;
        const char* text;
    };
    int n = 0;
    // The texts show two steps, six significant digits and then four decimals: 1234567 becomes
    // 1.23457e+06 and then "1234570.0000". Anything below 0.00005 ends as "0.0000", while 0.00006
    // rounds up to "0.0001".
    for (const Case& c :
         {Case{12.345678, "12.3457"}, Case{0.000012345, "0.0000"}, Case{0.00006, "0.0001"},
          Case{1234567, "1234570.0000"}, Case{-2.5, "-2.5000"}}) {
        const std::string name = "F" + std::to_string(n++);
        ASSERT_EQ(camera.DefineFloatProperty(name, c.value), 0);
        EXPECT_EQ(Read(name.c_str()), c.text) << c.value;
    }
    ASSERT_EQ(camera.DefineIntegerProperty("I", -5, true), 0);
    EXPECT_EQ(Read("I"), "-5");
    bool readOnly = false;
    camera.QueryReadOnly("I", readOnly);
    EXPECT_TRUE(readOnly);
}

// Default stream formatting: six significant digits, no trailing zeros, and an exponent below
// 0.0001 or from 1000000 upwards. The log text for refused limits has its numbers in this form.
TEST(StreamText, WritesDoublesAsAStreamDoes) {
    EXPECT_EQ(StreamText(12.345678), "12.3457");
    EXPECT_EQ(StreamText(0.000012345), "1.2345e-05");
    EXPECT_EQ(StreamText(1234567), "1.23457e+06");
    EXPECT_EQ(StreamText(0), "0");
    EXPECT_EQ(StreamText(10), "10");
}

// ---- Allowed values and limits together.

TEST_F(DeviceBaseTest, AllowedValuesLiftLimits) {
    bool hasLimits = false;
    ASSERT_EQ(camera.ReplaceAllowedValues("Exposure (msec)", {}), 0);
    camera.QueryHasLimits("Exposure (msec)", hasLimits);
    EXPECT_TRUE(hasLimits);  // an empty list leaves them
    // A first discrete value lifts the range, since a property has either a list or limits.
    // Appending a single value does the same, as "Gain" shows below.
    ASSERT_EQ(camera.ReplaceAllowedValues("Exposure (msec)", {"10.0000"}), 0);
    camera.QueryHasLimits("Exposure (msec)", hasLimits);
    EXPECT_FALSE(hasLimits);

    ASSERT_EQ(camera.DefineIntegerProperty("Gain", 1), 0);
    ASSERT_EQ(camera.RestrictPropertyRange("Gain", 0, 10), 0);
    ASSERT_EQ(camera.AppendAllowedValue("Gain", "1"), 0);
    camera.QueryHasLimits("Gain", hasLimits);
    EXPECT_FALSE(hasLimits);
}

TEST_F(DeviceBaseTest, ReplacingAllowedValuesDoesNotTestTheCurrentValue) {
    ASSERT_EQ(camera.ReplaceAllowedValues("Binning", {"4"}), 0);
    EXPECT_EQ(Read("Binning"), "1");
    // The current value stays readable although it is no longer in the list, but writing that same
    // value back is refused.
    EXPECT_EQ(camera.WritePropertyText("Binning", "1"), 3);
}

TEST_F(DeviceBaseTest, DroppingAllowedValuesKeepsLimitsAsTheyWere) {
    ASSERT_EQ(camera.DefineIntegerProperty("Gain", 1), 0);
    ASSERT_EQ(camera.RestrictPropertyRange("Gain", 0, 10), 0);
    // True means that the property exists, not that there was a list to drop; "Gain" never had
    // one.
    EXPECT_TRUE(camera.DropAllowedValues("Gain"));
    bool hasLimits = false;
    camera.QueryHasLimits("Gain", hasLimits);
    EXPECT_TRUE(hasLimits);
    EXPECT_TRUE(camera.DropAllowedValues("Binning"));
    EXPECT_EQ(camera.AllowedValueCount("Binning"), 0u);
    // With the list gone and no limits set, values outside the former list are accepted.
    EXPECT_EQ(camera.WritePropertyText("Binning", "7"), 0);
}

TEST_F(DeviceBaseTest, RefusedLimitsAreLogged) {
    // The range itself is in order; it is refused because "Binning" has discrete values. The log
    // entry goes out as a normal one, not as a debug one.
    EXPECT_EQ(camera.RestrictPropertyRange("Binning", 0, 10), 24);
    EXPECT_EQ(host.Logs(), std::vector<std::string>{
                               "Device adapter requests invalid values ( 0, 10) for property: "
                               "Binning"});
    EXPECT_EQ(host.LastCaller(), &camera);
    EXPECT_EQ(host.LogDebugFlags(), std::vector<bool>{false});

    ASSERT_EQ(camera.DefineFloatProperty("F", 0), 0);
    // Refused because the lower limit is above the upper one.
    EXPECT_EQ(camera.RestrictPropertyRange("F", 0.5, 1.25e-7), 24);
    EXPECT_EQ(host.Logs().back(),
              "Device adapter requests invalid values ( 0.5, 1.25e-07) for property: F");
    // Refused although the range is in order, because a String property cannot have limits.
    EXPECT_EQ(camera.RestrictPropertyRange("Mode", 2.5, 1234567.0), 24);
    EXPECT_EQ(host.Logs().back(),
              "Device adapter requests invalid values ( 2.5, 1.23457e+06) for property: Mode");
}

TEST_F(DeviceBaseTest, RefusedLimitsWithoutAHostLogNothing) {
    camera.AttachHost(nullptr);
    // The status does not depend on the host; without one, just the log entry is left out.
    EXPECT_EQ(camera.RestrictPropertyRange("Binning", 0, 10), 24);
    EXPECT_TRUE(host.Logs().empty());
}

// ---- Stored values.

TEST_F(DeviceBaseTest, HostValuesAreStoredAndCopied) {
    EXPECT_EQ(camera.DelayMs(), 0.0);
    camera.AssignDelayMs(12.5);
    EXPECT_EQ(camera.DelayMs(), 12.5);
    // Storing a delay does not make the device report that it uses one.
    EXPECT_FALSE(camera.DelayInUse());
    EXPECT_EQ(camera.ModuleHandle(), nullptr);
    int marker = 0;
    camera.AssignModuleHandle(&marker);
    EXPECT_EQ(camera.ModuleHandle(), &marker);

    // Starts non-empty, so the empty text below proves that a terminator was written.
    char text[1024] = "x";
    camera.CopyLabel(text);
    EXPECT_STREQ(text, "");
    camera.AssignLabel("Cam1");
    camera.CopyLabel(text);
    EXPECT_STREQ(text, "Cam1");
    camera.AssignModuleName("dal_BrenloCamera");
    camera.CopyModuleName(text);
    EXPECT_STREQ(text, "dal_BrenloCamera");
    camera.AssignDescription("A camera");
    camera.CopyDescription(text);
    EXPECT_STREQ(text, "A camera");
}

TEST_F(DeviceBaseTest, StoredTextsAreCutToTheHostBuffer) {
    const std::string longText(2000, 'q');
    camera.AssignLabel(longText.c_str());
    camera.AssignModuleName(longText.c_str());
    camera.AssignDescription(longText.c_str());
    for (auto copy : {&TestCamera::CopyLabel, &TestCamera::CopyModuleName,
                      &TestCamera::CopyDescription, &TestCamera::CopyParentId}) {
        // 2000 characters go into each of the four stored texts, and all four copies must stop at
        // 1023.
        camera.AssignParentId(longText.c_str());
        GuardedBuffer buffer;
        (camera.*copy)(buffer.data());
        EXPECT_EQ(buffer.text(), std::string(1023, 'q'));
        EXPECT_TRUE(buffer.TailUntouched());
    }
}

TEST_F(DeviceBaseTest, Constants) {
    EXPECT_EQ(camera.DeviceTypeCode(), 2);
    EXPECT_EQ(camera.ProbeStatus(), -2);
    EXPECT_EQ(camera.ReservedHook1(), 0);
    EXPECT_EQ(camera.ReservedHook2(), 0);
    EXPECT_EQ(camera.ReservedHook3(), 0);
    EXPECT_EQ(camera.ReservedHook4(), 0);
    EXPECT_EQ(camera.ReservedHook5(), 0);
    EXPECT_EQ(camera.ReservedHook6(), 0);
}

TEST_F(DeviceBaseTest, ParentIdIsCutTo1023Characters) {
    const std::string id(1500, 'h');
    camera.AssignParentId(id.c_str());
    char text[1024];
    camera.CopyParentId(text);
    EXPECT_EQ(std::string(text), id.substr(0, 1023));
    // A shorter id replaces the long one completely, with none of the old characters left behind
    // it.
    camera.AssignParentId("Hub1");
    camera.CopyParentId(text);
    EXPECT_STREQ(text, "Hub1");
}

TEST_F(DeviceBaseTest, ParentIdGoesToAHubIdProperty) {
    ASSERT_EQ(camera.DefineProperty("HubID", "", dev::String, false, camera.NewAction()), 0);
    // When a property named "HubID" exists, the parent id is written to it like any other value,
    // so its action runs once.
    camera.AssignParentId("Hub7");
    EXPECT_EQ(Read("HubID"), "Hub7");
    EXPECT_EQ(camera.CallCount(dev::AfterWrite), 1u);

    camera.handlerStatus = 10401;
    camera.lastPropertyName.clear();
    camera.AssignParentId("Hub8");
    // The name is recorded just as for a failed write by the host, so an error text can still
    // mention the property.
    EXPECT_EQ(camera.lastPropertyName, "HubID");
}

// ---- Clock.

TEST_F(DeviceBaseTest, CurrentTimeComesFromTheHost) {
    host.UseManualClock(DeviceTime{12, 345});
    EXPECT_EQ(camera.ReadCurrentTime(), (DeviceTime{12, 345}));
    // Taking the host away later gives the same zero time as never having had one.
    camera.AttachHost(nullptr);
    EXPECT_EQ(camera.ReadCurrentTime(), DeviceTime{});
}

TEST(DeviceTimeWithoutHost, IsZeroTime) {
    TestCamera camera;
    EXPECT_EQ(camera.ReadCurrentTime(), DeviceTime{});
}

// ---- Number-to-text buffer.

TEST(NumberText, FormatsIntoOneBufferPerThread) {
    const char* real = RealToText(2.5);
    // Has to be checked before the next conversion: both functions write to the same buffer, so
    // after IntegerToText this pointer reads "-5".
    EXPECT_STREQ(real, "2.50");
    const char* integer = IntegerToText(-5);
    EXPECT_STREQ(integer, "-5");
    EXPECT_EQ(real, integer);
    // -0.125 is exact in binary and lies halfway between two results; the tie goes to the even
    // digit, giving -0.12 and not -0.13.
    EXPECT_STREQ(RealToText(-0.125), "-0.12");
    EXPECT_STREQ(RealToText(1e6), "1000000.00");
    EXPECT_STREQ(IntegerToText(2147483647), "2147483647");
    EXPECT_STREQ(IntegerToText(-2147483647 - 1), "-2147483648");
    // 1e300 needs 301 digits, a sign, a point and two decimals, 305 characters in all, at its
    // longest.
    EXPECT_LE(std::strlen(RealToText(1e300)), 1023u);
}

// Two devices on two host threads format their texts at the same time; each thread reads back
// exactly what it formatted, and the threads' buffers are not the same.
TEST(NumberText, ThreadsDoNotOverwriteEachOthersText) {
    constexpr int kTries = 20000;
    // Each counter and pointer is written by one thread and read after the joins, so none of them
    // has to be atomic.
    int wrongOnA = 0;
    int wrongOnB = 0;
    const char* bufferA = nullptr;
    const char* bufferB = nullptr;
    // A thread's buffer may be reused by a thread started after it ended: both threads stay
    // alive until both have formatted.
    std::atomic<int> finished{0};
    const auto WaitForTheOther = [&finished] {
        ++finished;
        while (finished.load() < 2) std::this_thread::yield();
    };
    std::thread a([&] {
        for (int i = 0; i < kTries; ++i) {
            bufferA = RealToText(12.5);
            if (std::strcmp(bufferA, "12.50") != 0) ++wrongOnA;
        }
        WaitForTheOther();
    });
    std::thread b([&] {
        for (int i = 0; i < kTries; ++i) {
            // Alternates between "1" and "2", so a text left over from the previous round is
            // noticed as well as one from the other thread.
            bufferB = IntegerToText(i % 2 + 1);
            if (std::strcmp(bufferB, i % 2 ? "2" : "1") != 0) ++wrongOnB;
        }
        WaitForTheOther();
    });
    a.join();
    b.join();
    EXPECT_EQ(wrongOnA, 0);
    EXPECT_EQ(wrongOnB, 0);
    // Compares the addresses only; the threads have ended, so their buffers must not be read any
    // more.
    EXPECT_NE(bufferA, bufferB);
}

}  // namespace
