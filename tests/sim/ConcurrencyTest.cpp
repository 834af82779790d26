// Concurrency: snapshots on a live thread while the host thread reconfigures, closes and steers.
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "tests/sim/SimTestSupport.h"

namespace brcamsim::test {
namespace {

using ConcurrencyTest = SimTest;

// Every frame the live thread gets must have a size some configuration of the loop produces.
TEST_F(ConcurrencyTest, SnapshotsWhileTheHostReconfigures) {
    OpenedCamera cam("color-roi");
    // The region is read in pixels of the binned frame, so it has one size at either binning.
    const std::set<uint32_t> sizes{1920 * 1200 * 4, 960 * 600 * 4, 256 * 128 * 4,
                                   1920 * 1200,     960 * 600,     256 * 128};
    // Room for the largest frame, so no reconfiguration can make a snapshot fail for lack of
    // space.
    std::vector<uint8_t> buffer(1920 * 1200 * 4);
    std::atomic<bool> stop{false};
    std::atomic<int> frames{0}, refused{0}, oddSizes{0};
    // The thread only counts what it sees; the verdicts are given on the test's thread after the
    // join.
    std::thread live([&] {
        while (!stop) {
            uint32_t delivered = 0, number = 0;
            if (TakeRawSnapshot(cam, buffer.data(), static_cast<uint32_t>(buffer.size()),
                                &delivered, &number, 1000)) {
                ++frames;
                if (sizes.count(delivered) == 0) ++oddSizes;
            } else {
                ++refused;
            }
        }
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    // Runs for at least 1.5 s and until 20 frames have arrived, so a slow machine still exercises
    // both sides.
    for (unsigned i = 0; std::chrono::steady_clock::now() < until || frames < 20; ++i) {
        // The cycles of 3, 4 and 5 steps drift against each other, so binning, region and format
        // meet in changing combinations. At i = 10 all three coincide: binned, region set, format
        // 1.
        const bool binned = i % 3 == 1;
        EXPECT_EQ(SetBinningScanMode(cam, 0, binned ? 16 : 0, 0, 0, binned ? 960 : 1920,
                                     binned ? 600 : 1200),
                  1);
        if (i % 4 == 2) {
            // The region ends at 64 + 256 = 320 and 32 + 128 = 160, which fits the binned 960 x
            // 600 frame as well as the full one.
            EXPECT_EQ(SetRoi(cam, 0, 1, 64, 32, 256, 128), 1);
        }
        EXPECT_EQ(SetPreviewPixelFormat(cam, i % 5 == 0 ? 1 : 8), 1);
        EXPECT_EQ(SetExposureClock(cam, 1000 + 97 * (i % 100)), 1);
        EXPECT_EQ(SetShutterGain(cam, static_cast<uint16_t>(160 + i % 400)), 1);
        EXPECT_EQ(SetWhiteBalanceGain(cam, 300, 256, 256, 300 + i % 100), 1);
        EXPECT_EQ(SetAlcMode(cam, static_cast<uint8_t>(i % 4)), 1);
        EXPECT_EQ(SetWhiteBalanceMode(cam, static_cast<uint8_t>(i % 4)), 1);
        uint32_t bytes = 0, width = 0, height = 0, pitch = 0;
        EXPECT_EQ(GetPreviewDataSize(cam, &bytes, &width, &height, &pitch), 1);
        // The results of this call and the next are dropped. They are made so that the control API
        // reads shared state while the live thread writes it.
        State();
        JournalCount("TakeRawSnapshot");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop = true;
    live.join();
    EXPECT_GE(frames.load(), 20);
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(oddSizes.load(), 0);
}

TEST_F(ConcurrencyTest, CloseWhileAnotherThreadTakesFrames) {
    // A plain handle, because the test closes the camera itself while the other thread is using
    // it.
    BrCamHandle cam = OpenCamera(0);
    ASSERT_NE(cam, nullptr);
    ASSERT_EQ(SetRoi(cam, 0, 1, 0, 0, 128, 128), 1);
    std::vector<uint8_t> buffer(128 * 128 * 4);
    std::atomic<int> frames{0};
    std::atomic<bool> failed{false};
    std::thread live([&] {
        while (!failed) {
            uint32_t delivered = 0, number = 0;
            if (TakeRawSnapshot(cam, buffer.data(), static_cast<uint32_t>(buffer.size()),
                                &delivered, &number, 1000)) {
                ++frames;
            } else {
                // A refused snapshot is the loop's only way out, so the thread ends when the close
                // takes effect.
                failed = true;
            }
        }
    });
    while (frames < 5) std::this_thread::yield();
    // Five frames have been delivered by now, so the live thread is in its loop and may be inside
    // a snapshot. The close must still succeed.
    EXPECT_EQ(CloseCamera(cam), 1);
    live.join();
    EXPECT_TRUE(failed.load());
    EXPECT_EQ(OpenHandleCount(), 0u);
}

TEST_F(ConcurrencyTest, TwoCamerasOnTwoThreadsWithTheControlApiBusy) {
    std::atomic<bool> stop{false};
    // Each thread gets its own buffer and counter; only `stop` is shared. The counters are passed
    // with std::ref below because std::thread copies its arguments.
    auto run = [&](BrCamHandle cam, std::atomic<int>& frames) {
        std::vector<uint8_t> buffer(160 * 120 * 4);
        while (!stop) {
            uint32_t delivered = 0, number = 0;
            if (TakeRawSnapshot(cam, buffer.data(), static_cast<uint32_t>(buffer.size()),
                                &delivered, &number, 1000)) {
                ++frames;
            }
        }
    };
    OpenedCamera mono("mono");
    OpenedCamera color("color-roi");
    ASSERT_EQ(SetRoi(mono, 0, 1, 0, 0, 160, 120), 1);
    ASSERT_EQ(SetRoi(color, 0, 1, 0, 0, 160, 120), 1);
    std::atomic<int> monoFrames{0}, colorFrames{0};
    std::thread a(run, mono.get(), std::ref(monoFrames));
    std::thread b(run, color.get(), std::ref(colorFrames));
    for (int i = 0; i < 50; ++i) {
        SetSeed(static_cast<uint64_t>(i % 3));
        SetPaced(i % 2 == 0);
        // Changes one field of a copy of the current model, so its other settings are put back as
        // they were.
        Model m = CurrentModel();
        m.noise = i % 2 == 0;
        SetModel(m);
        State(mono);
        FrameCounter();
        JournalCount("TakeRawSnapshot");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    SetPaced(false);
    while (monoFrames < 10 || colorFrames < 10) std::this_thread::yield();
    stop = true;
    a.join();
    b.join();
    // The threads are done but both cameras are still in scope, so their handles must still be
    // counted.
    EXPECT_EQ(OpenHandleCount(), 2u);
}

}  // namespace
}  // namespace brcamsim::test
