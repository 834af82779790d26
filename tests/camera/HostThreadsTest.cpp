// The camera under hosts that call it from several threads at once, call back into it from
// their callbacks, run two cameras side by side or have a clock that stands still or runs back.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "camera/Camera.h"
#include "sim/SimControl.h"
#include "tests/support/CameraSession.h"
#include "tests/support/ReenteringHost.h"

namespace {

using brtest::CameraSession;
using brtest::CameraTest;
using namespace std::chrono_literals;

// A small, noise-free sensor of `model` for the camera opened next: frames are cheap.
void SmallSensor(const std::string& model, uint32_t width, uint32_t height) {
    ASSERT_TRUE(brcamsim::SelectModel(model));
    brcamsim::Model small = *brcamsim::FindModel(model);
    small.sensorWidth = width;
    small.sensorHeight = height;
    small.noise = false;
    ASSERT_TRUE(brcamsim::SetModel(small));
}

// Whether `future` is ready within `timeout`; a hang shows as a failure, not as a stuck test.
template <class T>
bool ReadyWithin(std::future<T>& future, std::chrono::milliseconds timeout = 10s) {
    return future.wait_for(timeout) == std::future_status::ready;
}

// Runs `call` on a thread of its own and waits up to `timeout` for its result. A call that
// hangs is left behind on its detached thread, so that the test fails instead of hanging; the
// test must then leave the camera alone (see Abandon).
template <class Call>
std::optional<int> ResultWithin(Call call, std::chrono::milliseconds timeout) {
    auto done = std::make_shared<std::promise<int>>();
    std::future<int> result = done->get_future();
    std::thread([done, call]() mutable { done->set_value(call()); }).detach();
    if (result.wait_for(timeout) != std::future_status::ready) return std::nullopt;
    return result.get();
}

std::string TagValue(const std::string& tags, const std::string& name) {
    const std::string key = name + "\n_\n1\n";
    auto at = tags.find(key);
    if (at == std::string::npos) return "<missing>";
    at += key.size();
    return tags.substr(at, tags.find('\n', at) - at);
}

class HostThreadsTest : public CameraTest {
protected:
    CameraSession& Small(const std::string& model = "mono") {
        CameraSession& s = Open(model, /*initialize=*/false);
        SmallSensor(model, 160, 120);
        EXPECT_EQ(s.Camera().Initialize(), 0);
        s.camera->AssignLabel("Cam1");
        return s;
    }
    // As Small, with a host that calls back into the camera from every callback.
    CameraSession& SmallCallingBack(const std::string& model = "mono") {
        CameraSession& s = Small(model);
        s.CallBack();
        return s;
    }
    // After a call that hung: the camera is left to the thread that hangs in it.
    void Abandon() {
        session->device = nullptr;
        session->camera = nullptr;
        session.release();
    }
};

// ---- Two cameras in one host.

// A second camera made through the module's exports beside the session's own, with a host of
// its own; the simulator is not reset for it.
class SecondCamera {
public:
    SecondCamera(const std::string& model, uint32_t width, uint32_t height) {
        SmallSensor(model, width, height);
        device = CreateDevice("BRCam");
        camera = static_cast<dev::Camera*>(device);
        camera->AttachHost(&host);
        EXPECT_EQ(camera->Initialize(), 0);
    }
    ~SecondCamera() { DeleteDevice(device); }
    SecondCamera(const SecondCamera&) = delete;
    SecondCamera& operator=(const SecondCamera&) = delete;

    brtest::RecordingHost host;
    dev::Device* device = nullptr;
    dev::Camera* camera = nullptr;
};

TEST_F(HostThreadsTest, TwoCamerasLiveAtOnceKeepTheirOwnPixelsTagsAndProperties) {
    CameraSession& a = Small("mono");
    a.camera->AssignLabel("CamA");
    SecondCamera b("color", 96, 64);
    b.camera->AssignLabel("CamB");
    ASSERT_EQ(a.Camera().SetExposureMs(12.5), 0);
    ASSERT_EQ(b.camera->SetExposureMs(3.25), 0);

    constexpr int kFrames = 20;
    ASSERT_EQ(a.Camera().StartSequence(kFrames, 0.0, false), 0);
    ASSERT_EQ(b.camera->StartSequence(kFrames, 0.0, false), 0);
    ASSERT_TRUE(a.host.WaitForFinished());
    ASSERT_TRUE(b.host.WaitForFinished());

    struct Expected {
        brtest::RecordingHost& host;
        const char* label;
        unsigned width, height, bytes;
    };
    for (const Expected& e :
         {Expected{a.host, "CamA", 160, 120, 1}, Expected{b.host, "CamB", 96, 64, 4}}) {
        std::vector<brtest::PushedImage> images = e.host.Images();
        ASSERT_EQ(images.size(), static_cast<size_t>(kFrames)) << e.label;
        for (size_t i = 0; i < images.size(); ++i) {
            EXPECT_EQ(images[i].width, e.width) << e.label;
            EXPECT_EQ(images[i].height, e.height) << e.label;
            EXPECT_EQ(images[i].bytesPerPixel, e.bytes) << e.label;
            EXPECT_EQ(images[i].pixels.size(), size_t{e.width} * e.height * e.bytes) << e.label;
            EXPECT_EQ(TagValue(images[i].tags, "Camera"), e.label);
            EXPECT_EQ(TagValue(images[i].tags, "ImageNumber"), std::to_string(i)) << e.label;
        }
        EXPECT_EQ(e.host.FinishedStatuses(), std::vector<int>{0}) << e.label;
    }
    EXPECT_EQ(a.host.LastCaller(), a.device);
    EXPECT_EQ(b.host.LastCaller(), b.device);
    EXPECT_NEAR(a.Camera().GetExposureMs(), 12.5, 0.01);
    EXPECT_NEAR(b.camera->GetExposureMs(), 3.25, 0.01);
    EXPECT_EQ(a.Read("PixelType"), "8bit_MONO");
    char pixelType[1024] = {};
    ASSERT_EQ(b.camera->ReadPropertyText("PixelType", pixelType), 0);
    EXPECT_STREQ(pixelType, "32bit_BGR");
}

// Camera A sets and reads back its exposure while camera B sets its binning on another thread:
// every read-back is the exposure A asked for.
TEST_F(HostThreadsTest, TwoCamerasOnTwoThreadsReadBackTheirOwnNumbers) {
    CameraSession& a = Small("mono");
    SecondCamera b("mono", 160, 120);
    constexpr int kTries = 2000;
    std::atomic<int> wrong{0};
    std::thread exposure([&] {
        for (int i = 0; i < kTries; ++i) {
            a.Camera().SetExposureMs(12.5);
            if (std::fabs(a.Camera().GetExposureMs() - 12.5) > 0.01) ++wrong;
        }
    });
    std::thread binning([&] {
        for (int i = 0; i < kTries; ++i) b.camera->SetBinningFactor(i % 2 + 1);
    });
    exposure.join();
    binning.join();
    EXPECT_EQ(wrong, 0);
    for (double ms : a.host.ExposureNotifications()) EXPECT_EQ(ms, 12.5);
}

// ---- Several host threads on one camera.

TEST_F(HostThreadsTest, SeveralHostThreadsDuringALiveRun) {
    CameraSession& s = Small("color-roi");
    s.host.KeepPixels(false);
    ASSERT_EQ(s.Camera().StartContinuousSequence(0.0), 0);
    ASSERT_TRUE(s.host.WaitForImages(1));

    constexpr int kRounds = 150;
    std::atomic<int> failures{0};
    auto expectZero = [&](int status) {
        if (status != 0) ++failures;
    };
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        char text[1024];
        for (int i = 0; i < kRounds; ++i) {
            expectZero(s.Camera().WritePropertyText("Exposure (msec)", i % 2 ? "2.5" : "7.25"));
            expectZero(s.Camera().ReadPropertyText("Exposure (msec)", text));
            expectZero(s.Camera().ReadPropertyText("ShutterGain", text));
        }
    });
    threads.emplace_back([&] {
        char text[1024];
        for (int i = 0; i < kRounds; ++i) {
            expectZero(s.Camera().WritePropertyText("SnapDelay (msec)", i % 2 ? "-1" : "-5"));
            expectZero(s.Camera().WritePropertyText("ReadoutTime", "0"));
            expectZero(s.Camera().ReadPropertyText("ALC_Mode", text));
            expectZero(s.Camera().ReadPropertyText("WhiteBalance_Mode", text));
            s.Camera().ErrorTextFor(3, text);
        }
    });
    threads.emplace_back([&] {
        char text[1024];
        for (int i = 0; i < kRounds; ++i) {
            for (unsigned n = 0; s.Camera().PropertyNameAt(n, text); ++n) {
                s.Camera().AllowedValueCount(text);
            }
            s.Camera().TagStorePut("Key", "_", std::to_string(i).c_str());
            s.Camera().TagStoreText(text);
        }
    });
    threads.emplace_back([&] {
        char text[1024];
        for (int i = 0; i < kRounds; ++i) {
            s.Camera().AssignLabel(i % 2 ? "Cam1" : "A label long enough to be on the heap");
            s.Camera().CopyLabel(text);
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 20; ++i) {
            expectZero(s.Camera().Snap());
            s.Camera().GetImagePixels();
        }
    });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(s.Camera().StopSequence(), 0);
    EXPECT_EQ(s.host.FinishedCount(), 1u);
    for (const brtest::PushedImage& image : s.host.Images()) {
        const std::string label = TagValue(image.tags, "Camera");
        EXPECT_TRUE(label == "Cam1" || label == "A label long enough to be on the heap") << label;
    }
}

// Shutdown on a second thread waits for the frame a Snap is taking before it closes the driver.
TEST_F(HostThreadsTest, ShutdownDuringASnapWaitsForTheFrame) {
    CameraSession& s = Small();
    ASSERT_TRUE(brcamsim::SetCallDelay("TakeRawSnapshot", 200ms));
    brcamsim::ClearJournal();
    auto snap = std::async(std::launch::async, [&] { return s.Camera().Snap(); });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (brcamsim::JournalCount("TakeRawSnapshot") == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_EQ(s.Camera().Shutdown(), 0);
    ASSERT_TRUE(ReadyWithin(snap));
    EXPECT_EQ(snap.get(), 0);
    std::vector<brcamsim::CallRecord> journal = brcamsim::Journal();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0].operation, "TakeRawSnapshot");
    EXPECT_EQ(journal[0].status, 1);
    EXPECT_EQ(journal[1].operation, "CloseCamera");
    EXPECT_EQ(s.Camera().Snap(), 10417);
}

// Of two host threads starting at once exactly one starts the run; a stop is never lost.
TEST_F(HostThreadsTest, TwoHostThreadsStartingAtOnce) {
    CameraSession& s = Small();
    s.host.KeepPixels(false);
    constexpr int kRounds = 100;
    for (int round = 0; round < kRounds; ++round) {
        std::atomic<int> ready{0};
        auto start = [&] {
            ++ready;
            while (ready < 2) {
            }
            return s.Camera().StartContinuousSequence(0.0);
        };
        auto first = std::async(std::launch::async, start);
        auto second = std::async(std::launch::async, start);
        ASSERT_TRUE(ReadyWithin(first)) << round;
        ASSERT_TRUE(ReadyWithin(second)) << round;
        const int a = first.get();
        const int b = second.get();
        ASSERT_TRUE((a == 0 && b == 30) || (a == 30 && b == 0)) << round << ": " << a << ", " << b;
        auto stop = std::async(std::launch::async, [&] { return s.Camera().StopSequence(); });
        ASSERT_TRUE(ReadyWithin(stop)) << round;
        EXPECT_EQ(stop.get(), 0);
        ASSERT_FALSE(s.Camera().IsSequenceRunning()) << round;
        ASSERT_EQ(s.host.FinishedCount(), static_cast<size_t>(round + 1));
    }
    EXPECT_EQ(s.host.PrepareCount(), static_cast<size_t>(kRounds));
}

// A stop on one thread while another starts: whichever comes second, no run is left going.
TEST_F(HostThreadsTest, AStopRacingAStartIsNeverLost) {
    CameraSession& s = Small();
    s.host.KeepPixels(false);
    for (int round = 0; round < 100; ++round) {
        auto start =
            std::async(std::launch::async, [&] { return s.Camera().StartContinuousSequence(0.0); });
        auto stop = std::async(std::launch::async, [&] { return s.Camera().StopSequence(); });
        ASSERT_TRUE(ReadyWithin(start)) << round;
        ASSERT_TRUE(ReadyWithin(stop)) << round;
        EXPECT_EQ(start.get(), 0);
        EXPECT_EQ(stop.get(), 0);
        if (s.Camera().IsSequenceRunning()) {
            // The stop came first; a second one ends the run.
            ASSERT_EQ(s.Camera().StopSequence(), 0);
        }
        ASSERT_FALSE(s.Camera().IsSequenceRunning()) << round;
        ASSERT_TRUE(s.host.WaitForFinished(static_cast<size_t>(round + 1))) << round;
    }
}

// ---- Restarting from the finished notice.

// The host holds its own lock in the finished notice and while it starts the next run on
// another thread: the start never waits for the thread of the run that has ended.
TEST_F(HostThreadsTest, RestartWhileTheEndedRunsThreadWaitsInItsNotice) {
    CameraSession& s = Small();
    std::mutex hostLock;
    s.host.OnFinished([&] { std::lock_guard<std::mutex> guard(hostLock); });
    std::unique_lock<std::mutex> held(hostLock);
    ASSERT_EQ(s.Camera().StartSequence(1, 0.0, false), 0);
    while (s.Camera().IsSequenceRunning()) std::this_thread::yield();

    auto restart =
        std::async(std::launch::async, [&] { return s.Camera().StartSequence(1, 0.0, false); });
    const bool started = ReadyWithin(restart, 5s);
    held.unlock();  // lets the notices through either way
    ASSERT_TRUE(started) << "the start waited for the ended run's thread";
    EXPECT_EQ(restart.get(), 0);
    ASSERT_TRUE(s.host.WaitForFinished(2));
    EXPECT_EQ(s.host.ImageCount(), 2u);
}

// Restarted from every notice, run after run, on the ending thread itself.
TEST_F(HostThreadsTest, RunsChainedFromTheirFinishedNotices) {
    CameraSession& s = Small();
    constexpr size_t kRuns = 20;
    std::atomic<size_t> starts{1};
    std::atomic<int> refused{0};
    s.host.OnFinished([&] {
        if (starts.fetch_add(1) >= kRuns) return;
        if (s.Camera().StartSequence(2, 0.0, false) != 0) ++refused;
    });
    ASSERT_EQ(s.Camera().StartSequence(2, 0.0, false), 0);
    ASSERT_TRUE(s.host.WaitForFinished(kRuns));
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(s.host.ImageCount(), 2 * kRuns);
    s.host.OnFinished(nullptr);
}

// ---- A host that calls back into the device from every callback.

TEST(ReenteringHost, EveryOperationWorksWhileTheHostCallsBack) {
    brcamsim::Reset();
    brcamsim::SetPaced(false);
    SmallSensor("color", 160, 120);
    brtest::ReenteringHost host;
    dev::Device* device = CreateDevice("BRCam");
    auto* camera = static_cast<dev::Camera*>(device);
    camera->AttachHost(&host);
    host.CallBackInto(camera);
    ASSERT_EQ(camera->Initialize(), 0);
    EXPECT_EQ(camera->SetExposureMs(5.0), 0);
    EXPECT_EQ(camera->Snap(), 0);
    EXPECT_NE(camera->GetImagePixels(), nullptr);

    host.QueuePushResults({22, 0});
    ASSERT_EQ(camera->StartSequence(5, 0.0, false), 0);
    ASSERT_TRUE(host.WaitForFinished(1));
    EXPECT_EQ(host.ImageCount(), 6u);
    EXPECT_EQ(host.ClearCount(), 1u);

    // A stop from the push, and one from another thread, while the host keeps calling back.
    const size_t before = host.ImageCount();
    host.OnPush([&] {
        if (host.ImageCount() == before + 2) camera->StopSequence();
    });
    ASSERT_EQ(camera->StartContinuousSequence(0.0), 0);
    ASSERT_TRUE(host.WaitForFinished(2));
    host.OnPush(nullptr);
    ASSERT_EQ(camera->StartContinuousSequence(0.0), 0);
    ASSERT_TRUE(host.WaitForImages(host.ImageCount() + 2));
    auto stop = std::async(std::launch::async, [&] { return camera->StopSequence(); });
    ASSERT_TRUE(ReadyWithin(stop));
    EXPECT_EQ(stop.get(), 0);
    EXPECT_EQ(host.FinishedCount(), 3u);
    EXPECT_GT(host.CallsBack(), 10u);
    EXPECT_EQ(camera->Shutdown(), 0);
    host.CallBackInto(nullptr);
    DeleteDevice(device);
}

// ---- Clocks that stand still or run back, and waits that cannot end.

struct BrokenClock {
    const char* name;
    std::vector<DeviceTime> times;  // successive readings; the last one stays
};

void PrintTo(const BrokenClock& c, std::ostream* os) { *os << c.name; }

class BrokenClockTest : public HostThreadsTest,
                        public ::testing::WithParamInterface<BrokenClock> {};

// Snap gives up with 10417 after a bounded time; the pixels and a live run still come back.
TEST_P(BrokenClockTest, WaitsEndAndSnapFails) {
    CameraSession& s = Small();
    s.host.ScriptClock(GetParam().times);
    auto snap = std::async(std::launch::async, [&] { return s.Camera().Snap(); });
    ASSERT_TRUE(ReadyWithin(snap));
    EXPECT_EQ(snap.get(), 10417);
    EXPECT_EQ(brcamsim::JournalCount("TakeRawSnapshot"), 0u);

    ASSERT_EQ(s.Write("ReadoutTime", "5"), 0);
    auto pixels = std::async(std::launch::async, [&] { return s.Camera().GetImagePixels(); });
    ASSERT_TRUE(ReadyWithin(pixels));
    EXPECT_NE(pixels.get(), nullptr);

    // Every live frame waits for its readout too, until the wait's deadline: no frame is lost.
    ASSERT_EQ(s.Camera().StartSequence(2, 0.0, false), 0);
    ASSERT_TRUE(s.host.WaitForFinished(1, 20s));
    EXPECT_EQ(s.host.ImageCount(), 2u);
    EXPECT_FALSE(s.Camera().IsSequenceRunning());
}

INSTANTIATE_TEST_SUITE_P(Clocks, BrokenClockTest,
                         ::testing::Values(BrokenClock{"Frozen", {{100, 0}}},
                                           BrokenClock{"Backwards",
                                                       {{100, 0}, {99, 0}, {98, 500000}, {90, 0}}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A live frame waiting for a long readout ends its wait as soon as the host stops the run.
TEST_F(HostThreadsTest, AStopEndsALiveFramesReadoutWaitAtOnce) {
    CameraSession& s = Small();
    ASSERT_EQ(s.Write("ReadoutTime", "3600000"), 0);
    ASSERT_EQ(s.Camera().StartContinuousSequence(0.0), 0);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (brcamsim::JournalCount("TakeRawSnapshot") == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    auto stop = std::async(std::launch::async, [&] { return s.Camera().StopSequence(); });
    ASSERT_TRUE(ReadyWithin(stop));
    EXPECT_EQ(stop.get(), 0);
    EXPECT_EQ(s.host.FinishedCount(), 1u);
    EXPECT_FALSE(s.Camera().IsSequenceRunning());
}

struct WaitValue {
    const char* property;
    const char* value;
    int status;
};

void PrintTo(const WaitValue& c, std::ostream* os) { *os << c.property << "=" << c.value; }

class WaitValueTest : public HostThreadsTest, public ::testing::WithParamInterface<WaitValue> {};

// Readout times and snap delays that are not finite or longer than an hour are refused; the
// camera keeps the value it had, and reading the property shows it again.
TEST_P(WaitValueTest, OnlyWaitsThatCanEndAreAccepted) {
    const WaitValue& c = GetParam();
    CameraSession& s = Small();
    ASSERT_EQ(s.Write(c.property, "-1"), 0);
    EXPECT_EQ(s.Write(c.property, c.value), c.status);
    if (c.status != 0) {
        EXPECT_EQ(s.ErrorText(3), std::string("Invalid property value: ") + c.property);
        EXPECT_EQ(std::stod(s.Read(c.property)), -1.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, WaitValueTest,
    ::testing::Values(WaitValue{"ReadoutTime", "inf", 3}, WaitValue{"ReadoutTime", "-inf", 3},
                      WaitValue{"ReadoutTime", "nan", 3}, WaitValue{"ReadoutTime", "1e9", 3},
                      WaitValue{"ReadoutTime", "3600000.5", 3},
                      WaitValue{"ReadoutTime", "3600000", 0}, WaitValue{"ReadoutTime", "-5", 0},
                      WaitValue{"SnapDelay (msec)", "2147483647", 3},
                      WaitValue{"SnapDelay (msec)", "3600001", 3},
                      WaitValue{"SnapDelay (msec)", "3600000", 0},
                      WaitValue{"SnapDelay (msec)", "-2147483648", 0}),
    [](const auto& info) {
        std::string name = std::string(info.param.property) + "_" + info.param.value;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

// ---- A host that is still preparing for a run.

enum class HostAct { Stop, Shutdown, Delete };

struct DuringPreparation {
    const char* name;
    HostAct act;
    bool otherThread;  // on another host thread, which the preparing host waits for
};

void PrintTo(const DuringPreparation& c, std::ostream* os) { *os << c.name; }

class PreparationTest : public HostThreadsTest,
                        public ::testing::WithParamInterface<DuringPreparation> {};

// Nothing waits for a host that prepares for a run: a stop, a Shutdown or a DeleteDevice from
// inside PrepareForAcquisition, or from another thread the host waits for there, returns within
// a second. A stopped start takes no frame and is reported finished; a camera shut down or
// deleted meanwhile starts no run and is not touched again.
TEST_P(PreparationTest, ReturnsWithoutWaitingForTheHost) {
    const DuringPreparation& c = GetParam();
    CameraSession& s = SmallCallingBack();
    dev::Camera* camera = s.camera;
    auto act = [&s, camera, c]() -> int {
        switch (c.act) {
            case HostAct::Stop:
                return camera->StopSequence();
            case HostAct::Shutdown:
                return camera->Shutdown();
            case HostAct::Delete:
                s.Delete();
                return 0;
        }
        return -1;
    };
    std::optional<int> actStatus;
    s.host.OnPrepare([&] {
        if (c.otherThread) {
            actStatus = ResultWithin(act, 1s);
        } else {
            const auto begin = std::chrono::steady_clock::now();
            actStatus = act();
            if (std::chrono::steady_clock::now() - begin > 1s) actStatus.reset();
        }
    });
    const std::optional<int> started =
        ResultWithin([camera] { return camera->StartSequence(5, 0.0, false); }, 10s);
    if (!started) {
        Abandon();
        FAIL() << "StartSequence did not return";
    }
    ASSERT_TRUE(actStatus.has_value()) << "the call did not return within a second";
    EXPECT_EQ(*actStatus, 0);

    if (c.act == HostAct::Delete) {
        EXPECT_EQ(*started, 10415);
        EXPECT_EQ(s.device, nullptr);
        return;
    }
    s.host.OnPrepare(nullptr);
    if (c.act == HostAct::Shutdown) {
        EXPECT_EQ(*started, 10415);
        EXPECT_EQ(brcamsim::JournalCount("StartTransfer"), 0u);
        EXPECT_EQ(s.host.FinishedCount(), 0u);
        EXPECT_FALSE(s.Camera().IsSequenceRunning());
        return;
    }
    EXPECT_EQ(*started, 0);
    ASSERT_TRUE(s.host.WaitForFinished());
    EXPECT_EQ(s.host.FinishedStatuses(), std::vector<int>{0});
    EXPECT_EQ(s.host.ImageCount(), 0u);
    EXPECT_EQ(s.host.LogCount("SeqAcquisition interrupted by the user\n"), 1u);
    EXPECT_FALSE(s.Camera().IsSequenceRunning());
    // The transfer the stop ended was not started again, and the next run is not stopped.
    EXPECT_FALSE(brcamsim::State()->transferring);
    ASSERT_EQ(s.Camera().StartSequence(2, 0.0, false), 0);
    ASSERT_TRUE(s.host.WaitForFinished(2));
    EXPECT_EQ(s.host.ImageCount(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Acts, PreparationTest,
    ::testing::Values(DuringPreparation{"StopInside", HostAct::Stop, false},
                      DuringPreparation{"StopOnAnotherThread", HostAct::Stop, true},
                      DuringPreparation{"ShutdownInside", HostAct::Shutdown, false},
                      DuringPreparation{"ShutdownOnAnotherThread", HostAct::Shutdown, true},
                      DuringPreparation{"DeleteInside", HostAct::Delete, false},
                      DuringPreparation{"DeleteOnAnotherThread", HostAct::Delete, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The host's clock as a live run sees it.

// A live frame's readout counts from that frame: a host clock set back after a snap costs no
// frame of the next run.
TEST_F(HostThreadsTest, AHostClockSetBackAfterASnapCostsNoLiveFrame) {
    CameraSession& s = SmallCallingBack();
    s.host.OffsetRunningClock(100 * 1000000LL);
    ASSERT_EQ(s.Write("ReadoutTime", "200"), 0);
    ASSERT_EQ(s.Camera().Snap(), 0);
    s.host.OffsetRunningClock(90 * 1000000LL);  // the host's clock set back 10 s
    ASSERT_EQ(s.Camera().StartSequence(5, 0.0, false), 0);
    ASSERT_TRUE(s.host.WaitForFinished(1, 20s));
    const std::vector<brtest::PushedImage> images = s.host.Images();
    ASSERT_EQ(images.size(), 5u);
    for (size_t i = 0; i < images.size(); ++i) {
        EXPECT_EQ(TagValue(images[i].tags, "ImageNumber"), std::to_string(i));
    }
}

// ---- Host calls that another host thread must not wait for.

struct HostCallWithoutLock {
    const char* name;
    const char* model;
    std::function<void(brcamsim::Model&)> change;  // of the model, before Initialize
    bool initializeFirst;                          // else `act` initializes the camera
    bool onLog;                                    // else on the host's clock
    std::function<int(dev::Camera&)> act;
};

void PrintTo(const HostCallWithoutLock& c, std::ostream* os) { *os << c.name; }

class HostCallTest : public HostThreadsTest,
                     public ::testing::WithParamInterface<HostCallWithoutLock> {};

// While the host is inside the camera's first call of Log (or of CurrentTime) during the
// operation, another host thread's call into the camera returns within a second: the camera
// does not hold its device lock while it calls the host.
TEST_P(HostCallTest, AnotherThreadsCallDoesNotWaitForTheHost) {
    const HostCallWithoutLock& c = GetParam();
    CameraSession& s = Open(c.model, /*initialize=*/false);
    SmallSensor(c.model, 160, 120);
    brcamsim::Model model = brcamsim::CurrentModel();
    if (c.change) c.change(model);
    ASSERT_TRUE(brcamsim::SetModel(model));
    s.CallBack();
    if (c.initializeFirst) {
        ASSERT_EQ(s.Camera().Initialize(), 0);
    }

    dev::Camera* camera = s.camera;
    std::atomic<bool> armed{true};
    std::atomic<int> probes{0};
    std::atomic<int> waited{0};
    auto probe = [&] {
        if (!armed.exchange(false)) return;
        ++probes;
        if (!ResultWithin([camera] { return static_cast<int>(camera->PropertyCount()); }, 1s)) {
            ++waited;
        }
    };
    if (c.onLog) {
        s.host.OnLog(probe);
    } else {
        s.host.OnClock(probe);
    }
    EXPECT_EQ(c.act(s.Camera()), 0);
    s.host.OnLog(nullptr);
    s.host.OnClock(nullptr);
    EXPECT_EQ(probes, 1);
    EXPECT_EQ(waited, 0);
    s.Camera().StopSequence();
}

INSTANTIATE_TEST_SUITE_P(
    Calls, HostCallTest,
    ::testing::Values(
        // Exposure limits the property refuses are logged during Initialize.
        HostCallWithoutLock{"LogDuringInitialize", "color-roi",
                            [](brcamsim::Model& m) {
                                m.minExposureClock = 64;
                                m.defaultExposureClock = 64;
                                m.maxExposureClock = 64;
                            },
                            false, true, [](dev::Camera& camera) { return camera.Initialize(); }},
        // One clock tick is shorter than the reference clock's shortest exposure: the limits
        // are refused, and logged, after a "ClockSpeed" write.
        HostCallWithoutLock{"LogAfterAClockSpeedWrite", "color",
                            [](brcamsim::Model& m) {
                                m.minExposureClock = 1;
                                m.defaultExposureClock = 1;
                                m.maxExposureClock = 1;
                            },
                            true, true,
                            [](dev::Camera& camera) {
                                return camera.WritePropertyText("ClockSpeed", "Reference clock");
                            }},
        HostCallWithoutLock{"ClockDuringSnap",
                            "mono",
                            {},
                            true,
                            false,
                            [](dev::Camera& camera) { return camera.Snap(); }},
        HostCallWithoutLock{
            "ClockDuringStart",
            "mono",
            {},
            true,
            false,
            [](dev::Camera& camera) { return camera.StartSequence(1, 0.0, false); }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Starting while the last frame of a stopped run is still on its way.

// A host that saw no run in progress and starts one is not refused for the last frame of the
// run it stopped: the start waits for that frame. On the run's own thread (a callback of that
// frame) the frame cannot end first, and the start is refused at once.
TEST_F(HostThreadsTest, AStartAfterAStopWaitsForTheLastFrame) {
    CameraSession& s = SmallCallingBack();
    dev::Camera* camera = s.camera;
    std::promise<void> inPush;
    std::atomic<bool> first{true};
    s.host.OnPush([&] {
        if (!first.exchange(false)) return;
        inPush.set_value();
        std::this_thread::sleep_for(300ms);  // the last frame takes a while to reach the host
    });
    ASSERT_EQ(s.Camera().StartContinuousSequence(0.0), 0);
    inPush.get_future().wait();
    auto stop = std::async(std::launch::async, [camera] { return camera->StopSequence(); });
    while (s.Camera().IsSequenceRunning()) std::this_thread::yield();
    EXPECT_EQ(s.Camera().StartSequence(1, 0.0, false), 0);
    ASSERT_TRUE(ReadyWithin(stop));
    EXPECT_EQ(stop.get(), 0);
    ASSERT_TRUE(s.host.WaitForFinished(2));
    EXPECT_EQ(s.host.ImageCount(), 2u);

    std::optional<int> restarted;
    first = true;
    s.host.OnPush([&] {
        if (!first.exchange(false)) return;
        camera->StopSequence();
        const auto begin = std::chrono::steady_clock::now();
        const int status = camera->StartSequence(1, 0.0, false);
        if (std::chrono::steady_clock::now() - begin < 1s) restarted = status;
    });
    ASSERT_EQ(s.Camera().StartContinuousSequence(0.0), 0);
    ASSERT_TRUE(s.host.WaitForFinished(3));
    s.host.OnPush(nullptr);
    ASSERT_TRUE(restarted.has_value());
    EXPECT_EQ(*restarted, 30);
}

// A host that holds the last frame of a stopped run does not hold a start on another thread
// for longer than a bounded wait: the start is then refused as busy.
TEST_F(HostThreadsTest, AStartWaitsForAHeldLastFrameOnlySoLong) {
    CameraSession& s = SmallCallingBack();
    dev::Camera* camera = s.camera;
    std::promise<void> inPush;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> first{true};
    s.host.OnPush([&] {
        if (!first.exchange(false)) return;
        inPush.set_value();
        released.wait_for(20s);
    });
    ASSERT_EQ(s.Camera().StartContinuousSequence(0.0), 0);
    inPush.get_future().wait();
    auto stop = std::async(std::launch::async, [camera] { return camera->StopSequence(); });
    while (s.Camera().IsSequenceRunning()) std::this_thread::yield();
    const std::optional<int> started =
        ResultWithin([camera] { return camera->StartSequence(1, 0.0, false); }, 10s);
    release.set_value();
    ASSERT_TRUE(started.has_value()) << "the start waited without bound";
    EXPECT_EQ(*started, 30);
    ASSERT_TRUE(ReadyWithin(stop));
    EXPECT_EQ(stop.get(), 0);
    ASSERT_TRUE(s.host.WaitForFinished(1));
    s.host.OnPush(nullptr);
}

// ---- Smaller things.

// A host whose log throws on the sequence thread still hears that the run finished.
TEST_F(HostThreadsTest, AHostLogThatThrowsStillHearsTheRunFinished) {
    CameraSession& s = Small();
    s.host.OnLog([] { throw std::runtime_error("log failure"); });
    ASSERT_EQ(s.Camera().StartSequence(1, 0.0, false), 0);
    ASSERT_TRUE(s.host.WaitForFinished());
    EXPECT_EQ(s.host.FinishedStatuses(), std::vector<int>{0});
    s.host.OnLog(nullptr);
    ASSERT_EQ(s.Camera().StartContinuousSequence(0.0), 0);
    s.host.OnLog([] { throw std::runtime_error("log failure"); });
    EXPECT_EQ(s.Camera().StopSequence(), 0);
    EXPECT_EQ(s.host.FinishedCount(), 2u);
}

TEST(ImageNumber, StartsAgainAtZeroAfterTheLargest32BitNumber) {
    EXPECT_EQ(Camera::FollowingImageNumber(0), 1);
    EXPECT_EQ(Camera::FollowingImageNumber(41), 42);
    EXPECT_EQ(Camera::FollowingImageNumber(std::numeric_limits<int32_t>::max() - 1),
              std::numeric_limits<int32_t>::max());
    EXPECT_EQ(Camera::FollowingImageNumber(std::numeric_limits<int32_t>::max()), 0);
}

}  // namespace
