// A host that deletes the device from inside one of its callbacks on the live run's own thread:
// DeleteDevice returns there, no callback follows it, and the camera is freed once the run's
// loop has unwound (the sanitizer builds see any use of it after that).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/Device.h"
#include "module/ModuleExports.h"
#include "sim/SimControl.h"
#include "tests/support/RecordingHost.h"

namespace {

using namespace std::chrono_literals;

// Waits until `done` holds, at most ten seconds.
bool WaitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The callback the host deletes the device from.
enum class From {
    Push,
    FullQueuePush,
    InterruptedLog,
    ExitingLog,
    Finished,
    RestartPrepare,
    Clock
};

struct DeleteCase {
    const char* name;
    From from;
    int count;  // frames of the run; 0 for a continuous run
    // The last calls the host saw, up to and including the one it deleted from.
    std::vector<std::string> lastEvents;
};

void PrintTo(const DeleteCase& c, std::ostream* os) { *os << c.name; }

class DeleteFromCallbackTest : public ::testing::TestWithParam<DeleteCase> {
protected:
    void SetUp() override {
        brcamsim::Reset();
        brcamsim::SetPaced(false);
        brcamsim::Model small = *brcamsim::FindModel("mono");
        small.sensorWidth = 160;
        small.sensorHeight = 120;
        small.noise = false;
        ASSERT_TRUE(brcamsim::SetModel(small));
        device = CreateDevice("BRCam");
        ASSERT_NE(device, nullptr);
        device->AttachHost(&host);
        ASSERT_EQ(device->Initialize(), 0);
    }
    void TearDown() override {
        if (!deleteStarted) DeleteDevice(device);
    }

    // Deletes the device, once, from the callback the hook runs in.
    void DeleteHere() {
        if (deleteStarted.exchange(true)) return;
        DeleteDevice(device);
        eventsAtReturn = host.Events().size();
        returned = true;
    }

    dev::Camera& Camera() { return *static_cast<dev::Camera*>(device); }

    brtest::RecordingHost host;
    dev::Device* device = nullptr;
    std::atomic<bool> deleteStarted{false};
    std::atomic<bool> returned{false};
    std::atomic<size_t> eventsAtReturn{0};
    std::atomic<int> restartStatus{-1};
};

TEST_P(DeleteFromCallbackTest, ReturnsCallsNothingMoreAndFreesTheCameraWhenTheLoopHasUnwound) {
    const DeleteCase& c = GetParam();
    const std::string interrupted = "SeqAcquisition interrupted by the user\n";
    switch (c.from) {
        case From::Push:
            host.OnPush([&] {
                if (host.ImageCount() == 2) DeleteHere();
            });
            break;
        case From::FullQueuePush:
            // The push answers "queue full": the camera would clear the queue and push again.
            host.QueuePushResults({0, 22});
            host.OnPush([&] {
                if (host.ImageCount() == 2) DeleteHere();
            });
            break;
        case From::InterruptedLog:
            host.OnPush([&] {
                if (host.ImageCount() == 2) Camera().StopSequence();
            });
            host.OnLog([&] {
                if (host.Logs().back() == interrupted) DeleteHere();
            });
            break;
        case From::ExitingLog:
            host.OnLog([&] {
                if (host.Logs().back() == "Sequence thread exiting") DeleteHere();
            });
            break;
        case From::Finished:
            host.OnFinished([&] { DeleteHere(); });
            break;
        case From::RestartPrepare:
            // The host starts the next run from the finished notice and deletes the device while
            // it prepares for that run, on the ending run's thread.
            host.OnFinished([&] { restartStatus = Camera().StartSequence(1, 0.0, false); });
            host.OnPrepare([&] {
                if (host.PrepareCount() == 2) DeleteHere();
            });
            break;
        case From::Clock:
            // The clock of the second frame, read on the run's thread.
            host.OnClock([&] {
                if (host.ImageCount() == 1) DeleteHere();
            });
            break;
    }
    if (c.count == 0) {
        ASSERT_EQ(Camera().StartContinuousSequence(0.0), 0);
    } else {
        ASSERT_EQ(Camera().StartSequence(c.count, 0.0, false), 0);
    }

    ASSERT_TRUE(WaitUntil([&] { return returned.load(); })) << "DeleteDevice did not return";
    // The camera closes its driver connection as it is destroyed, and calls the driver no
    // more once that call has returned.
    ASSERT_TRUE(WaitUntil([] {
        const std::optional<brcamsim::CallRecord> close = brcamsim::LastCall("CloseCamera");
        return close.has_value() && close->status != -1;
    }));
    EXPECT_EQ(brcamsim::OpenHandleCount(), 0u);
    const std::vector<std::string> events = host.Events();
    EXPECT_EQ(events.size(), eventsAtReturn.load()) << "a callback after DeleteDevice returned";
    ASSERT_GE(events.size(), c.lastEvents.size());
    EXPECT_EQ(std::vector<std::string>(events.end() - static_cast<long>(c.lastEvents.size()),
                                       events.end()),
              c.lastEvents);
    // A start whose camera is deleted while the host prepares is refused and launches nothing.
    if (c.from == From::RestartPrepare) {
        ASSERT_TRUE(WaitUntil([&] { return restartStatus != -1; }));
        EXPECT_EQ(restartStatus, 10415);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Callbacks, DeleteFromCallbackTest,
    ::testing::Values(
        DeleteCase{"PushImage", From::Push, 0, {"Push:0", "Push:0"}},
        DeleteCase{"PushImageWithAFullQueue", From::FullQueuePush, 0, {"Push:0", "Push:22"}},
        DeleteCase{"LogOfTheStop",
                   From::InterruptedLog,
                   0,
                   {"Push:0", "Push:0", "Log:SeqAcquisition interrupted by the user\n"}},
        DeleteCase{"LogOfTheEnd", From::ExitingLog, 2, {"Push:0", "Log:Sequence thread exiting"}},
        DeleteCase{"NotifyAcquisitionFinished",
                   From::Finished,
                   2,
                   {"Push:0", "Log:Sequence thread exiting", "Finished:0"}},
        DeleteCase{"PrepareForAcquisitionOfARestart",
                   From::RestartPrepare,
                   1,
                   {"Log:Sequence thread exiting", "Finished:0", "Prepare"}},
        DeleteCase{"CurrentTime", From::Clock, 0, {"Prepare", "Push:0"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
