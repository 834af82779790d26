// Fault injection and the journal: failing calls on demand, and the record of every call.
#include <functional>
#include <map>
#include <thread>

#include "tests/sim/SimTestSupport.h"

namespace brcamsim::test {
namespace {

using FaultsTest = SimTest;

// One call of each operation that succeeds on an open colour camera with regions.
std::map<std::string, std::function<int32_t(BrCamHandle&)>> ValidCalls() {
    // Static so that the lambdas can write to them without captures and still find them after this
    // function has returned. The calls share these variables, so a value lasts only until the next
    // call that writes it.
    static uint16_t u16;
    static uint32_t u32, bytes, width, height, pitch;
    static float f;
    static uint8_t u8;
    static char name[255];
    static std::vector<uint8_t> buffer(1920 * 1200 * 4);
    // A local, unlike the statics above, so the snapshot entry has to capture it by value.
    const auto size = static_cast<uint32_t>(buffer.size());
    // Each entry returns 1 for success and 0 for failure. OpenCamera returns a pointer, so its
    // entry converts that to a status and stores the new handle through the reference.
    return {
        {"OpenCamera", [](BrCamHandle& h) { return (h = OpenCamera(0)) != nullptr ? 1 : 0; }},
        {"CloseCamera", [](BrCamHandle& h) { return CloseCamera(h); }},
        {"GetColorArray", [](BrCamHandle& h) { return GetColorArray(h, &u16); }},
        {"TakeRawSnapshot",
         [size](BrCamHandle& h) {
             return TakeRawSnapshot(h, buffer.data(), size, &u32, &u32, 1000);
         }},
        {"StartTransfer", [](BrCamHandle& h) { return StartTransfer(h); }},
        {"StopTransfer", [](BrCamHandle& h) { return StopTransfer(h); }},
        {"SetBinningScanMode",
         [](BrCamHandle& h) { return SetBinningScanMode(h, 0, 0, 0, 0, 1920, 1200); }},
        {"GetBinningScanMode",
         [](BrCamHandle& h) { return GetBinningScanMode(h, 0, &u16, &u32, &u32, &u32, &u32); }},
        {"SetPreviewPixelFormat", [](BrCamHandle& h) { return SetPreviewPixelFormat(h, 8); }},
        {"SetWhiteBalanceMode", [](BrCamHandle& h) { return SetWhiteBalanceMode(h, 1); }},
        {"GetWhiteBalanceMode", [](BrCamHandle& h) { return GetWhiteBalanceMode(h, &u8); }},
        {"SetWhiteBalanceGain",
         [](BrCamHandle& h) { return SetWhiteBalanceGain(h, 256, 256, 256, 256); }},
        {"GetWhiteBalanceGain",
         [](BrCamHandle& h) { return GetWhiteBalanceGain(h, &u16, &u16, &u16, &u16); }},
        {"SetShutterGain", [](BrCamHandle& h) { return SetShutterGain(h, 200); }},
        {"GetShutterGain", [](BrCamHandle& h) { return GetShutterGain(h, &u16); }},
        {"SetAlcMode", [](BrCamHandle& h) { return SetAlcMode(h, 0); }},
        {"GetAlcMode", [](BrCamHandle& h) { return GetAlcMode(h, &u8); }},
        {"SetTargetBrightness", [](BrCamHandle& h) { return SetTargetBrightness(h, 128, 0, 0); }},
        {"SetClockMode", [](BrCamHandle& h) { return SetClockMode(h, 0, 0); }},
        {"GetClockMode", [](BrCamHandle& h) { return GetClockMode(h, &u32, &u32); }},
        {"GetGainControlRange", [](BrCamHandle& h) { return GetGainControlRange(h, &u16, &u16); }},
        {"GetOutputFps", [](BrCamHandle& h) { return GetOutputFps(h, &f); }},
        {"GetMaxExposureClock", [](BrCamHandle& h) { return GetMaxExposureClock(h, &u32); }},
        {"SetExposureClock", [](BrCamHandle& h) { return SetExposureClock(h, 20000); }},
        {"GetExposureClock", [](BrCamHandle& h) { return GetExposureClock(h, &u32); }},
        {"ExposureTimeToClock", [](BrCamHandle& h) { return ExposureTimeToClock(h, 0.01f, &u32); }},
        {"ExposureClockToTime", [](BrCamHandle& h) { return ExposureClockToTime(h, 100, &f); }},
        {"GetProductName", [](BrCamHandle& h) { return GetProductName(h, name, sizeof name); }},
        {"GetPreviewDataSize",
         [](BrCamHandle& h) { return GetPreviewDataSize(h, &bytes, &width, &height, &pitch); }},
        {"SetRoi", [](BrCamHandle& h) { return SetRoi(h, 0, 1, 0, 0, 1920, 1200); }},
        {"GetRoiCount", [](BrCamHandle& h) { return GetRoiCount(h, &u32); }},
    };
}

TEST_F(FaultsTest, EveryOperationCanBeMadeToFailItsNextCalls) {
    const auto calls = ValidCalls();
    ASSERT_EQ(calls.size(), 31u);
    ASSERT_EQ(OperationNames().size(), 31u);
    for (const std::string& op : OperationNames()) {
        // A fresh simulator for each operation. It also disposes of the handles left over from the
        // round before, since this loop does not close them itself.
        Reset();
        SetPaced(false);
        BrCamHandle h = OpenCamera(0);
        ASSERT_NE(h, nullptr);
        // Set after the camera is open; otherwise the setup call would use up one of the failures
        // when the operation is OpenCamera.
        ASSERT_TRUE(FailNext(op, 2));
        // at() throws for a name that ValidCalls lacks. Together with the two counts of 31, this
        // ties both lists to the same names.
        const auto& call = calls.at(op);
        EXPECT_EQ(call(h), 0) << op;
        EXPECT_EQ(call(h), 0) << op;
        // The success shows that exactly two failures were used up and that the arguments were
        // valid all along. For CloseCamera it also shows that the failed calls left the handle
        // open.
        EXPECT_EQ(call(h), 1) << op;
    }
}

TEST_F(FaultsTest, FailAlwaysLastsUntilClearedOrSwitchedOff) {
    OpenedCamera cam("color-roi");
    uint32_t count = 0;
    ASSERT_TRUE(FailAlways("GetRoiCount", true));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(GetRoiCount(cam, &count), 0);
    ASSERT_TRUE(FailAlways("GetRoiCount", false));
    EXPECT_EQ(GetRoiCount(cam, &count), 1);
    // One lasting and one counted fault are set on different operations, so that ClearFaults is
    // seen to remove both kinds.
    ASSERT_TRUE(FailAlways("OpenCamera", true));
    ASSERT_TRUE(FailNext("GetColorArray", 5));
    ClearFaults();
    uint16_t code = 0;
    EXPECT_EQ(GetColorArray(cam, &code), 1);
    BrCamHandle second = OpenCamera(0);
    EXPECT_NE(second, nullptr);
    CloseCamera(second);
}

TEST_F(FaultsTest, InjectedFailureHasNoEffect) {
    OpenedCamera cam("mono");
    ASSERT_TRUE(FailNext("SetShutterGain", 1));
    EXPECT_EQ(SetShutterGain(cam, 300), 0);
    uint16_t gain = 0;
    ASSERT_EQ(GetShutterGain(cam, &gain), 1);
    // 128 is the gain the camera had before the refused change to 300.
    EXPECT_EQ(gain, 128);
    ASSERT_TRUE(FailNext("GetShutterGain", 1));
    // A marker value: it must survive the failed call, which shows that the output is not written.
    gain = 999;
    EXPECT_EQ(GetShutterGain(cam, &gain), 0);
    EXPECT_EQ(gain, 999);
    ASSERT_TRUE(FailNext("TakeRawSnapshot", 1));
    EXPECT_EQ(Snapshot(cam).status, 0);
    EXPECT_EQ(FramesDelivered(), 0u);
}

TEST_F(FaultsTest, UnknownOperationNamesAreRefused) {
    // Names must match exactly, letter case included. Setting a fault or delay for an unknown name
    // reports false, while asking the journal about one gives zero or nothing.
    EXPECT_FALSE(FailNext("TakeSnapshot", 1));
    EXPECT_FALSE(FailAlways("getroicount", true));
    EXPECT_FALSE(SetCallDelay("Open", std::chrono::milliseconds(5)));
    EXPECT_EQ(JournalCount("Nothing"), 0u);
    EXPECT_FALSE(LastCall("Nothing").has_value());
}

TEST_F(FaultsTest, JournalRecordsCallsArgumentsAndStatuses) {
    OpenedCamera cam("color-roi");
    ASSERT_EQ(SetRoi(cam, 0, 1, 8, 16, 640, 480), 1);
    // Refused for its argument, not by an injected fault, and still recorded below with status 0.
    EXPECT_EQ(SetAlcMode(cam, 9), 0);
    std::vector<uint8_t> buffer(640 * 480 * 4);
    uint32_t delivered = 0;
    ASSERT_EQ(TakeRawSnapshot(cam, buffer.data(), static_cast<uint32_t>(buffer.size()), &delivered,
                              nullptr, 1000),
              1);
    const std::vector<CallRecord> journal = Journal();
    ASSERT_EQ(journal.size(), 4u);  // SelectModel is no driver call
    EXPECT_EQ(journal[0].operation, "OpenCamera");
    EXPECT_EQ(journal[0].args[0].integer, 0);
    EXPECT_EQ(journal[0].status, 1);
    EXPECT_EQ(journal[1].operation, "SetRoi");
    // The handle is journalled as the integer value of the pointer, so the expected number is made
    // the same way. The loop below starts at 1 to skip it.
    const auto handle = static_cast<int64_t>(reinterpret_cast<uintptr_t>(cam.get()));
    EXPECT_EQ(journal[1].args[0].kind, CallArg::Kind::Pointer);
    EXPECT_EQ(journal[1].args[0].integer, handle);
    std::vector<int64_t> roi;
    for (std::size_t i = 1; i < journal[1].args.size(); ++i)
        roi.push_back(journal[1].args[i].integer);
    EXPECT_EQ(roi, (std::vector<int64_t>{0, 1, 8, 16, 640, 480}));
    EXPECT_EQ(journal[2].operation, "SetAlcMode");
    EXPECT_EQ(journal[2].status, 0);
    // Dereferenced without a check because the call was made just above and must be in the
    // journal.
    const CallRecord snap = *LastCall("TakeRawSnapshot");
    ASSERT_EQ(snap.args.size(), 6u);
    // The buffer's size in bytes, 1228800, as passed in. The output pointers that follow are
    // recorded as given or not, rather than by address.
    EXPECT_EQ(snap.args[2].integer, 640 * 480 * 4);
    EXPECT_EQ(snap.args[3].integer, 1);  // out-pointer given
    EXPECT_EQ(snap.args[4].integer, 0);  // out-pointer left null
    EXPECT_EQ(snap.args[5].integer, 1000);
    EXPECT_EQ(journal[3].operation, "TakeRawSnapshot");
    EXPECT_EQ(JournalCount("SetRoi"), 1u);
    EXPECT_EQ(JournalCount("SetExposureClock"), 0u);
    ClearJournal();
    EXPECT_TRUE(Journal().empty());
}

TEST_F(FaultsTest, JournalKeepsOnlyTheLatestCalls) {
    OpenedCamera cam("mono");
    uint32_t count = 0;
    // With the OpenCamera before them these make 20101 calls. The journal holds 20000, so the open
    // and the first 100 of these have dropped out.
    for (int i = 0; i < 20100; ++i) ASSERT_EQ(GetRoiCount(cam, &count), 1);
    const std::vector<CallRecord> journal = Journal();
    ASSERT_EQ(journal.size(), 20000u);
    EXPECT_EQ(journal.front().operation, "GetRoiCount");  // OpenCamera has dropped out
    // A difference of 19999 across 20000 records means that the sequence numbers have no gap.
    EXPECT_EQ(journal.back().sequence - journal.front().sequence, 19999u);
    EXPECT_EQ(journal.back().status, 1);
}

TEST_F(FaultsTest, JournalShowsACallStillRunning) {
    OpenedCamera cam("mono");
    ASSERT_EQ(SetRoi(cam, 0, 1, 0, 0, 64, 64), 1);
    // The snapshot takes at least 200 ms, and the look at the journal after 50 ms is meant to fall
    // in the middle of it.
    ASSERT_TRUE(SetCallDelay("TakeRawSnapshot", std::chrono::milliseconds(200)));
    std::thread live([&] { Snapshot(cam); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::optional<CallRecord> running = LastCall("TakeRawSnapshot");
    // Joined before the assertions: a failing ASSERT returns at once, and destroying a thread that
    // is still joinable ends the process.
    live.join();
    ASSERT_TRUE(running.has_value());
    // -1 marks a call that has been recorded but has not returned. Its status is filled in when it
    // ends, as the next line shows.
    EXPECT_EQ(running->status, -1);
    EXPECT_EQ(LastCall("TakeRawSnapshot")->status, 1);
}

TEST_F(FaultsTest, CountersFollowHandlesAndFrames) {
    EXPECT_EQ(OpenHandleCount(), 0u);
    BrCamHandle a = OpenCamera(0);
    BrCamHandle b = OpenCamera(0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, a);
    EXPECT_EQ(OpenHandleCount(), 2u);
    // State without a handle describes the camera opened last.
    EXPECT_EQ(State()->handle, b);
    ASSERT_EQ(SetRoi(a, 0, 1, 0, 0, 64, 64), 1);
    ASSERT_EQ(SetRoi(b, 0, 1, 0, 0, 64, 64), 1);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Snapshot(a).status, 1);
    ASSERT_EQ(Snapshot(b).status, 1);
    // A total over both cameras, 3 + 1, whereas frame numbers are kept for each camera.
    EXPECT_EQ(FramesDelivered(), 4u);
    EXPECT_EQ(FrameCounter(), 1u);  // the latest camera's last frame
    EXPECT_EQ(State(a)->frameNumber, 3u);
    EXPECT_EQ(CloseCamera(b), 1);
    // Closing the same handle again is refused and must not lower the count a second time.
    EXPECT_EQ(CloseCamera(b), 0);
    EXPECT_EQ(OpenHandleCount(), 1u);
    // With b closed, a is the latest open camera again, so its third frame is reported.
    EXPECT_EQ(FrameCounter(), 3u);
    // Reset closes the camera that is still open and clears the counters and the journal, so the
    // old handle no longer has a state.
    Reset();
    EXPECT_EQ(OpenHandleCount(), 0u);
    EXPECT_EQ(FramesDelivered(), 0u);
    EXPECT_FALSE(State(a).has_value());
    EXPECT_TRUE(Journal().empty());
}

}  // namespace
}  // namespace brcamsim::test
