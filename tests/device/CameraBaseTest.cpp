// The camera base: transposition properties, camera defaults, the tag store and the end of a
// sequence as the base reports it.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/device/TestCamera.h"
#include "tests/support/RecordingHost.h"

namespace {

// Drives a TestCamera against a RecordingHost and checks return codes, the bytes written into host
// buffers and the calls the host recorded. The fixture attaches the host before each test and
// stops any run afterwards; the CameraBaseExit tests build their own camera, to pair it with a
// throwing host or with none. Run tests start a sequence, wait on the host for images or for the
// end, and then read its records. Those records add up within a test, so after a second run the
// expected counts are totals over both.
class CameraBaseTest : public testing::Test {
protected:
    void SetUp() override { camera.AttachHost(&host); }
    // The run's thread may still be returning from the host's notification.
    void TearDown() override { camera.StopSequence(); }

    // The tag store's text as the host receives it: bytes up to the first untouched byte.
    std::string TagStoreBytes() {
        GuardedBuffer buffer;
        camera.TagStoreText(buffer.data());
        EXPECT_TRUE(buffer.TailUntouched());
        // Built from the full length, not as a C string, because an empty store writes no
        // terminator.
        const std::string all(buffer.bytes, GuardedBuffer::kSize);
        // An untouched byte holds 'x', so a tag text containing that letter would be cut short
        // here.
        return all.substr(0, all.find('x'));
    }

    brtest::RecordingHost host;  // outlives the camera and its thread
    TestCamera camera;
};

TEST_F(CameraBaseTest, TranspositionPropertiesExistFromConstruction) {
    EXPECT_EQ(camera.PropertyCount(), 4u);
    for (const char* name :
         {"TransposeXY", "TransposeMirrorX", "TransposeMirrorY", "TransposeCorrection"}) {
        SCOPED_TRACE(name);
        int type = 0;
        // Starts as true so that the false expected below proves the query wrote its result.
        bool readOnly = true;
        char text[1024];
        EXPECT_EQ(camera.QueryPropertyType(name, type), 0);
        EXPECT_EQ(type, dev::Integer);
        EXPECT_EQ(camera.QueryReadOnly(name, readOnly), 0);
        EXPECT_FALSE(readOnly);
        EXPECT_EQ(camera.ReadPropertyText(name, text), 0);
        EXPECT_STREQ(text, "0");
        ASSERT_EQ(camera.AllowedValueCount(name), 2u);
        camera.AllowedValueAt(name, 0, text);
        EXPECT_STREQ(text, "0");
        camera.AllowedValueAt(name, 1, text);
        EXPECT_STREQ(text, "1");
        EXPECT_EQ(camera.WritePropertyText(name, "1"), 0);
        // "2" is not among the two allowed values: the write gives 3 and the "1" accepted just
        // before stays.
        EXPECT_EQ(camera.WritePropertyText(name, "2"), 3);
        EXPECT_EQ(camera.ReadPropertyText(name, text), 0);
        EXPECT_STREQ(text, "1");
    }
}

TEST_F(CameraBaseTest, ComponentNameKnowsOnlyIndexZero) {
    // Raising the count to 4 shows that the index check does not consult it: index 1 is still
    // refused with 23.
    camera.componentCount = 4;
    char text[1024] = "untouched";
    EXPECT_EQ(camera.ComponentName(0, text), 0);
    EXPECT_STREQ(text, "Grayscale");
    std::strcpy(text, "untouched");
    EXPECT_EQ(camera.ComponentName(1, text), 23);
    EXPECT_STREQ(text, "untouched");
    EXPECT_EQ(camera.ComponentName(0, nullptr), 0);
}

TEST_F(CameraBaseTest, ChannelDefaults) {
    EXPECT_EQ(camera.ChannelCount(), 1u);
    // The channel number is ignored, even one beyond the signed 32-bit range, although the count
    // is 1.
    for (unsigned channel : {0u, 1u, 7u, 4000000000u}) {
        EXPECT_EQ(camera.ChannelPixels(channel), camera.GetImagePixels());
    }
    // The comparisons above would also hold if both pointers were null.
    EXPECT_NE(camera.ChannelPixels(0), nullptr);
    char text[1024] = "untouched";
    // Unlike ComponentName, an index past the count succeeds here and gives an empty text.
    EXPECT_EQ(camera.ChannelName(3, text), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(camera.RgbPixels(), nullptr);
}

TEST_F(CameraBaseTest, PixelSizeFollowsBinning) {
    EXPECT_EQ(camera.PixelSize(), 1.0);
    camera.SetBinningFactor(2);
    EXPECT_EQ(camera.PixelSize(), 2.0);
}

TEST_F(CameraBaseTest, UnsupportedAndTrivialOperations) {
    // 17 is a marker: the refused call must leave the caller's variable as it was.
    int maxLength = 17;
    EXPECT_EQ(camera.ExposureSequenceOp1(maxLength), 11);
    EXPECT_EQ(maxLength, 17);
    EXPECT_EQ(camera.ExposureSequenceOp2(), 11);
    EXPECT_EQ(camera.ExposureSequenceOp3(), 11);
    EXPECT_EQ(camera.ExposureSequenceOp4(), 11);
    EXPECT_EQ(camera.ExposureSequenceOp5(12.5), 11);
    EXPECT_EQ(camera.ExposureSequenceOp6(), 11);
    EXPECT_EQ(camera.PrepareSequence(), 0);
    EXPECT_FALSE(camera.IsBusy());
}

// ---- Tag store.

TEST_F(CameraBaseTest, EmptyTagStoreWritesOneCharacterAndNoTerminator) {
    // Just the count is written, so a host has to clear its buffer beforehand to read it as a C
    // string.
    EXPECT_EQ(TagStoreBytes(), "0");
}

TEST_F(CameraBaseTest, TagStoreKeysAndReplacement) {
    camera.TagStorePut("K", "_", "first");
    camera.TagStorePut("K", "_", "second");
    // The text is the count, then per entry a line "s", the name, the owner, a line "1" and the
    // value. The count has no line break of its own, so it runs into the first "s". The same name
    // and owner replace the earlier value.
    EXPECT_EQ(TagStoreBytes(), "1s\nK\n_\n1\nsecond\n");
    camera.TagStorePut("K", "L", "third");
    EXPECT_EQ(TagStoreBytes(), "2s\nK\n_\n1\nsecond\ns\nK\nL\n1\nthird\n");
    // Removal goes by the stored key. With owner "_" that is the bare name "K"; with owner "L" it
    // is "L-K", so this call leaves the second entry in place.
    camera.TagStoreRemove("K");
    EXPECT_EQ(TagStoreBytes(), "1s\nK\nL\n1\nthird\n");
    camera.TagStoreRemove("Missing");
    EXPECT_EQ(TagStoreBytes(), "1s\nK\nL\n1\nthird\n");
    camera.TagStoreRemove("L-K");
    EXPECT_EQ(TagStoreBytes(), "0");
}

TEST_F(CameraBaseTest, TagStoreTextNeverPassesTheHostBuffer) {
    camera.TagStorePut("Big", "_", std::string(2000, 'v').c_str());
    GuardedBuffer buffer;
    camera.TagStoreText(buffer.data());
    EXPECT_TRUE(buffer.TailUntouched());
    // The cut text takes 1023 characters and the terminator the last of the 1024 bytes.
    EXPECT_EQ(buffer.bytes[1023], '\0');
    EXPECT_EQ(std::string(buffer.bytes),
              ("1s\nBig\n_\n1\n" + std::string(2000, 'v')).substr(0, 1023));
}

TEST_F(CameraBaseTest, TagStoreTextOfExactlyTheBufferLimitIsNotTerminated) {
    const std::string prefix = "1s\nBig\n_\n1\n";
    // The prefix has 11 characters, so 1011 letters and the closing line break make exactly 1023:
    // the last one lands at index 1022 and nothing is written at 1023.
    camera.TagStorePut("Big", "_", std::string(1023 - prefix.size() - 1, 'v').c_str());
    GuardedBuffer buffer;
    camera.TagStoreText(buffer.data());
    EXPECT_EQ(buffer.bytes[1022], '\n');
    EXPECT_EQ(buffer.bytes[1023], 'x');
}

TEST_F(CameraBaseTest, TagStoreToleratesNullTexts) {
    camera.TagStorePut(nullptr, nullptr, nullptr);
    EXPECT_EQ(TagStoreBytes(), "1s\n\n\n1\n\n");  // name "", owner "", stored under "-"
    // A null key removes nothing, not even the entry made from null texts.
    camera.TagStoreRemove(nullptr);
    EXPECT_EQ(TagStoreBytes(), "1s\n\n\n1\n\n");
    camera.TagStoreRemove("-");
    EXPECT_EQ(TagStoreBytes(), "0");
    camera.TagStoreText(nullptr);
}

// ---- End of a sequence.

TEST_F(CameraBaseTest, SequenceExitLogsAndNotifies) {
    camera.OnSequenceThreadExit();
    // The log entry must come before the notification, whose status is 0.
    EXPECT_EQ(host.Events(),
              (std::vector<std::string>{"Log:Sequence thread exiting", "Finished:0"}));
    EXPECT_EQ(host.LastCaller(), &camera);
}

class ThrowingHost : public brtest::RecordingHost {
public:
    void NotifyAcquisitionFinished(dev::Device*, int) override {
        throw std::runtime_error("host failure");
    }
};

// The first log entry precedes the throwing call and the second comes from the catch. An exception
// that left a thread's function would end the whole process.
TEST(CameraBaseExit, HostExceptionsAreCaughtAndLogged) {
    TestCamera camera;
    ThrowingHost host;
    camera.AttachHost(&host);
    EXPECT_NO_THROW(camera.OnSequenceThreadExit());
    EXPECT_EQ(host.Logs(),
              (std::vector<std::string>{"Sequence thread exiting",
                                        "Exception in the OnThreadExiting function."}));
}

TEST(CameraBaseExit, WithoutAHostNothingHappens) {
    TestCamera camera;
    EXPECT_NO_THROW(camera.OnSequenceThreadExit());
}

// ---- The base's own sequence machinery (the camera replaces it; it still works).

TEST_F(CameraBaseTest, ContinuousSequenceIsAnEndlessRunWithoutEndOnOverflow) {
    ASSERT_EQ(camera.StartContinuousSequence(25.0), 0);
    ASSERT_EQ(camera.startCalls.size(), 1u);
    // An endless run is a counted one with the largest 32-bit int as its count.
    EXPECT_EQ(camera.startCalls[0].count, 2147483647);
    EXPECT_EQ(camera.startCalls[0].intervalMs, 25.0);
    EXPECT_FALSE(camera.startCalls[0].endOnOverflow);
    ASSERT_TRUE(host.WaitForImages(3));
    EXPECT_TRUE(camera.IsSequenceRunning());
    EXPECT_FALSE(camera.IsBusy());
    // Both kinds of start are refused with 30 while a run is active, and the prepare count of 1
    // below shows that they never got as far as the host.
    EXPECT_EQ(camera.StartContinuousSequence(0.0), 30);
    EXPECT_EQ(camera.StartSequence(1, 0.0, false), 30);
    EXPECT_EQ(camera.StopSequence(), 0);
    EXPECT_FALSE(camera.IsSequenceRunning());
    // Read without waiting, so StopSequence may return only after the end has been reported.
    EXPECT_EQ(host.FinishedStatuses(), std::vector<int>{0});
    EXPECT_EQ(host.LogCount("SeqAcquisition interrupted by the user\n"), 1u);
    EXPECT_EQ(host.LogCount("Sequence thread exiting"), 1u);
    EXPECT_EQ(host.PrepareCount(), 1u);
}

TEST_F(CameraBaseTest, CountedRunEndsByItself) {
    ASSERT_EQ(camera.StartSequence(3, 0.0, false), 0);
    ASSERT_TRUE(host.WaitForFinished());
    // The run must already count as over when the host hears of its end.
    EXPECT_FALSE(camera.IsSequenceRunning());
    EXPECT_EQ(host.ImageCount(), 3u);
    const brtest::PushedImage image = host.Images()[0];
    EXPECT_EQ(image.width, 4u);
    EXPECT_EQ(image.height, 2u);
    EXPECT_EQ(image.tags, "0");
    // 4 x 2 pixels of one byte each give 8 bytes.
    EXPECT_EQ(image.pixels, std::vector<unsigned char>(8, 7));
    EXPECT_EQ(host.LogCount("SeqAcquisition interrupted by the user\n"), 0u);
    // A count of 0 still delivers one image, taking the total from 3 to 4.
    ASSERT_EQ(camera.StartSequence(0, 0.0, false), 0);  // a second run on the same object
    ASSERT_TRUE(host.WaitForFinished(2));
    EXPECT_EQ(host.ImageCount(), 4u);
}

TEST_F(CameraBaseTest, HostCanRefuseTheStart) {
    host.SetPrepareResult(17);
    // The host's own status comes back unchanged.
    EXPECT_EQ(camera.StartSequence(3, 0.0, false), 17);
    EXPECT_FALSE(camera.IsSequenceRunning());
    EXPECT_EQ(host.ImageCount(), 0u);
}

TEST_F(CameraBaseTest, FullQueueIsClearedOnceUnlessTheRunEndsOnOverflow) {
    host.QueuePushResults({22, 0});
    ASSERT_EQ(camera.StartSequence(1, 0.0, false), 0);
    ASSERT_TRUE(host.WaitForFinished());
    EXPECT_EQ(host.ClearCount(), 1u);
    // The host counts push attempts: the one refused with 22, then the repeat after the clear.
    EXPECT_EQ(host.ImageCount(), 2u);

    host.QueuePushResults({22});
    ASSERT_EQ(camera.StartSequence(5, 0.0, true), 0);
    ASSERT_TRUE(host.WaitForFinished(2));
    EXPECT_EQ(host.ClearCount(), 1u);
    // With endOnOverflow set, the 22 ends the run after one attempt, without a clear or a repeat.
    EXPECT_EQ(host.ImageCount(), 3u);
}

TEST_F(CameraBaseTest, FailingStepEndsTheRun) {
    camera.snapStatus = 10417;
    ASSERT_EQ(camera.StartSequence(5, 0.0, false), 0);
    ASSERT_TRUE(host.WaitForFinished());
    EXPECT_EQ(host.ImageCount(), 0u);
    // The failed step is not passed on: the host still gets status 0 for the finished run.
    EXPECT_EQ(host.FinishedStatuses(), std::vector<int>{0});
}

}  // namespace
