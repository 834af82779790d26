// HostedCamera against the real module and the simulator: a snap and a live run never overlap,
// since both use the camera's one image buffer.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "sim/SimControl.h"
#include "tools/standin_host/Acquisition.h"
#include "tools/standin_host/HostError.h"
#include "tools/standin_host/HostedCamera.h"
#include "tools/standin_host/Module.h"
#include "tools/standin_host/StandinHost.h"

namespace {

using namespace std::chrono_literals;

// The camera is declared last and so destroyed first, while the host and module it uses still
// exist. A failed ASSERT in SetUp keeps the test body from running.
class HostedCameraTest : public ::testing::Test {
protected:
    void SetUp() override {
        brcamsim::Reset();
        ASSERT_TRUE(brcamsim::SelectModel("mono"));
        brcamsim::SetPaced(false);
        module = standin::Module::Load(CAMERA_MODULE);
        module->InitializeModuleData();
        host.SetLogSink(nullptr);
        camera = std::make_unique<standin::HostedCamera>(*module, host, "BRCam", "Camera");
        // The tests below rely on this region: a frame is 64 pixels wide and its Region tag reads
        // "0,0,64,48".
        camera->SetRegion({0, 0, 64, 48});
    }

    std::unique_ptr<standin::Module> module;
    standin::StandinHost host;
    std::unique_ptr<standin::HostedCamera> camera;
};

// 0 means that no HostError was thrown, so a call that wrongly succeeds shows up as a code
// mismatch.
int CodeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const standin::HostError& e) {
        return e.Code();
    }
    return 0;
}

std::string MessageOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const standin::HostError& e) {
        return e.what();
    }
    return "";
}

// A refused region names the frame it must lie in only when it runs past that frame; a region
// within it refused by a failing driver gets the camera's text alone.
TEST_F(HostedCameraTest, ARefusedRegionNamesTheFrameOnlyWhenItRunsPastIt) {
    ASSERT_TRUE(brcamsim::FailAlways("SetRoi", true));
    // The region ends at 8 + 320 = 328 and 8 + 240 = 248, well inside 1280 x 1024, so the refusal
    // comes from the failure switched on above.
    const std::string within = MessageOf([this] { camera->SetRegion({8, 8, 320, 240}); });
    EXPECT_NE(within.find("Failed to set ROI. (code 10427)"), std::string::npos) << within;
    EXPECT_EQ(within.find("must lie within the frame"), std::string::npos) << within;
    ASSERT_TRUE(brcamsim::FailAlways("SetRoi", false));
    // With that failure switched off again, the region is refused for its own sake: 1200 + 100 =
    // 1300 runs past the width of 1280.
    const std::string past = MessageOf([this] { camera->SetRegion({1200, 8, 100, 100}); });
    EXPECT_NE(past.find("Failed to set ROI. (code 10427); a region must lie within the frame: "
                        "the sensor is 1280 x 1024 pixels"),
              std::string::npos)
        << past;
}

TEST_F(HostedCameraTest, NoRunStartsWhileASnapWaitsAndNoSnapWhileARunGoes) {
    // Keeps the snap pending for long enough that this thread can see it in progress and try to
    // start a run.
    camera->Write("SnapDelay (msec)", "1500");
    // launch::async forces a separate thread. A deferred call would not begin until get(), and the
    // loop below would run to its deadline.
    auto snap = std::async(std::launch::async, [this] { return camera->Snap(); });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!camera->SnapInProgress() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(camera->SnapInProgress());
    EXPECT_EQ(CodeOf([this] { camera->StartSequence(5, false); }), kCameraBusy);
    // Waits for the snap to end, and rethrows here whatever it threw, before the camera is used
    // again.
    const standin::Frame frame = snap.get();
    EXPECT_EQ(frame.width, 64u);
    EXPECT_TRUE(frame.Dated());
    EXPECT_EQ(frame.Tag("Camera"), "Camera");
    EXPECT_EQ(frame.Tag("Region"), "0,0,64,48");
    ASSERT_NE(frame.Property("SnapDelay (msec)"), nullptr);
    // The frame carries the property values of its own snap, so it must show the delay written
    // before it.
    EXPECT_EQ(*frame.Property("SnapDelay (msec)"), "1500");

    // Removes the delay so that the last snap does not wait.
    camera->Write("SnapDelay (msec)", "0");
    standin::Acquisition run(*camera, host);
    run.Start({});
    EXPECT_EQ(CodeOf([this] { camera->Snap(); }), kCameraBusy);
    run.Close();
    // Closing the run must release the camera; the same call was refused as busy just above.
    EXPECT_NO_THROW(camera->Snap());
}

}  // namespace
