// The host's bounded image queue and the queue-full protocol as PushImage and
// ClearImageQueue play it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tools/standin_host/ImageQueue.h"
#include "tools/standin_host/StandinHost.h"

using standin::Frame;
using standin::ImageQueue;
using standin::QueueCapacity;
using standin::StandinHost;

namespace {

// Capacity tests depend on the number of bytes alone, so the other fields keep their defaults.
Frame ImageOf(std::size_t bytes) {
    Frame image;
    image.pixels.assign(bytes, 1);
    return image;
}

TEST(ImageQueueTest, RefusesWhenTheFrameCapacityIsReached) {
    // The byte limit of 1048576 is far above the 30 bytes offered, so the frame limit decides.
    ImageQueue queue(QueueCapacity{2, 1 << 20});
    EXPECT_TRUE(queue.TryPush(ImageOf(10)));
    EXPECT_TRUE(queue.TryPush(ImageOf(10)));
    EXPECT_FALSE(queue.TryPush(ImageOf(10)));
    EXPECT_EQ(queue.Size(), 2u);
    // A timeout of 0 takes what is there without waiting, and one image taken out makes room for
    // one more.
    ASSERT_TRUE(queue.Pop(std::chrono::milliseconds(0)));
    EXPECT_TRUE(queue.TryPush(ImageOf(10)));
}

TEST(ImageQueueTest, ANewCapacityAppliesToTheNextPushAndKeepsWhatWaits) {
    ImageQueue queue(QueueCapacity{3, 1 << 20});
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(queue.TryPush(ImageOf(10)));
    // Now 3 images wait where 1 is allowed. None is discarded, but pushes are refused until the
    // queue has drained below the new limit.
    queue.SetCapacity(QueueCapacity{1, 1 << 20});
    EXPECT_EQ(queue.Capacity().frames, 1u);
    EXPECT_EQ(queue.Size(), 3u);
    EXPECT_FALSE(queue.TryPush(ImageOf(10)));
    queue.Clear();
    EXPECT_TRUE(queue.TryPush(ImageOf(10)));
    EXPECT_FALSE(queue.TryPush(ImageOf(10)));
    // One image waits at this point, so raising the limit to 4 lets the next push through at once.
    queue.SetCapacity(QueueCapacity{4, 1 << 20});
    EXPECT_TRUE(queue.TryPush(ImageOf(10)));
}

TEST(ImageQueueTest, WakeWaitersEndsAWaitingPopAtOnce) {
    ImageQueue queue;
    std::thread waker([&queue] {
        // Gives the main thread time to enter Pop, since a wake-up that comes before the wait does
        // not end it.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        queue.WakeWaiters();
    });
    const auto started = std::chrono::steady_clock::now();
    // The 30 s timeout lies well above the 20 s bound checked below, so a Pop that merely timed
    // out fails the test, while a slow machine has ample room.
    EXPECT_FALSE(queue.Pop(std::chrono::seconds(30)));
    waker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    // A wake-up before the wait does not end later waits.
    EXPECT_TRUE(queue.TryPush(ImageOf(1)));
    EXPECT_TRUE(queue.Pop(std::chrono::milliseconds(0)));
}

TEST(ImageQueueTest, AnEndedRunAnswersAtOnceUntilReopened) {
    ImageQueue queue;
    EXPECT_TRUE(queue.TryPush(ImageOf(1)));
    queue.MarkEnded();
    // What was queued before the end is still handed out, then nothing without waiting.
    EXPECT_TRUE(queue.Pop(std::chrono::seconds(30)));
    const auto started = std::chrono::steady_clock::now();
    // The queue is empty and marked as ended, so this must return without using up its timeout.
    EXPECT_FALSE(queue.Pop(std::chrono::seconds(30)));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    queue.Reopen();
    EXPECT_FALSE(queue.Ended());
    // After Reopen an empty queue waits again; this time the mark arrives during the wait and has
    // to end it.
    std::thread ender([&queue] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        queue.MarkEnded();
    });
    EXPECT_FALSE(queue.Pop(std::chrono::seconds(30)));
    ender.join();
    // Still measured from the first empty Pop, so both waits together must stay under the bound.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST(ImageQueueTest, RefusesWhenTheByteCapacityIsReachedButAlwaysTakesOneImage) {
    // 10 + 15 bytes fill the capacity of 25 exactly and are accepted; a further byte would make
    // 26. The limit of 100 frames plays no part.
    ImageQueue queue(QueueCapacity{100, 25});
    EXPECT_TRUE(queue.TryPush(ImageOf(10)));
    EXPECT_TRUE(queue.TryPush(ImageOf(15)));
    EXPECT_FALSE(queue.TryPush(ImageOf(1)));
    EXPECT_EQ(queue.Clear(), 2u);
    // Larger than the whole capacity, yet an empty queue must not refuse it forever.
    EXPECT_TRUE(queue.TryPush(ImageOf(100)));
    // The oversized image is let in because the queue was empty; with 100 bytes waiting, even one
    // more byte is refused.
    EXPECT_FALSE(queue.TryPush(ImageOf(1)));
}

TEST(ImageQueueTest, HandsImagesOutInArrivalOrderAndTimesOutWhenEmpty) {
    ImageQueue queue;
    for (unsigned char value : {1, 2, 3}) {
        Frame image = ImageOf(1);
        // Marks the image with its place in the sequence, so that the order can be checked when it
        // comes out.
        image.pixels[0] = value;
        queue.TryPush(image);
    }
    for (unsigned char value : {1, 2, 3}) {
        auto image = queue.Pop(std::chrono::milliseconds(0));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->pixels[0], value);
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(queue.Pop(std::chrono::milliseconds(20)));
    // Only the lower bound is checked: an empty queue must wait out the full timeout, while a busy
    // machine may take longer.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

// The camera's side of the protocol: push, on 22 clear and push the same frame once more.
int PushLikeTheCamera(StandinHost& host, int number) {
    // Every pixel of the 2 x 2 image holds the frame number, and the tags repeat it, so a test can
    // tell which frame survived.
    const std::vector<unsigned char> pixels(4, static_cast<unsigned char>(number));
    const std::string tags = "1s\nImageNumber\n_\n1\n" + std::to_string(number) + "\n";
    int status = host.PushImage(nullptr, pixels.data(), 2, 2, 1, tags.c_str(), true);
    // The retry happens once; if the second push is refused too, its status goes back to the
    // caller.
    if (status == kHostQueueFull) {
        host.ClearImageQueue(nullptr);
        status = host.PushImage(nullptr, pixels.data(), 2, 2, 1, tags.c_str(), true);
    }
    return status;
}

TEST(StandinHostQueueTest, AnswersTwentyTwoWhenFullAndCountsWhatTheClearDiscarded) {
    StandinHost host(QueueCapacity{3, 1 << 20});
    // Frames 0 to 2 fill the queue. Frame 3 is refused, the clear drops those three, and the retry
    // queues it, followed by 4 and 5. Frame 6 is refused in turn, and the second clear drops 3 to
    // 5.
    for (int number = 0; number < 7; ++number) {
        EXPECT_EQ(PushLikeTheCamera(host, number), 0);
    }
    const standin::QueueStatistics stats = host.Statistics();
    // PushImage runs nine times for seven frames; a retry after a clear is not counted as another
    // frame offered.
    EXPECT_EQ(stats.FramesOffered(), 7u);
    EXPECT_EQ(stats.queueFullEvents, 2u);  // at frames 3 and 6
    EXPECT_EQ(stats.clears, 2u);
    EXPECT_EQ(stats.framesDropped, 6u);
    EXPECT_EQ(stats.FramesLost(), 6u);
    // Bytes count when a push is accepted: all seven frames get in eventually, and the two refused
    // attempts add nothing.
    EXPECT_EQ(stats.bytesAccepted, 7u * 4u);
    // Frame 6 survived the second clear and is the only one left.
    auto left = host.Queue().Pop(std::chrono::milliseconds(0));
    ASSERT_TRUE(left);
    EXPECT_EQ(left->pixels, std::vector<unsigned char>(4, 6));
    EXPECT_NE(left->serializedTags.find("ImageNumber\n_\n1\n6\n"), std::string::npos);
    EXPECT_FALSE(host.Queue().Pop(std::chrono::milliseconds(0)));
}

TEST(StandinHostQueueTest, CountsAFrameRefusedWithoutRetryAsLost) {
    StandinHost host(QueueCapacity{1, 1 << 20});
    const unsigned char pixel = 0;
    EXPECT_EQ(host.PushImage(nullptr, &pixel, 1, 1, 1, "0", true), 0);
    EXPECT_EQ(host.PushImage(nullptr, &pixel, 1, 1, 1, "0", true), kHostQueueFull);
    const standin::QueueStatistics stats = host.Statistics();
    EXPECT_EQ(stats.FramesOffered(), 2u);
    // Nothing was cleared here, so the loss comes from the refused push that was never repeated.
    EXPECT_EQ(stats.FramesLost(), 1u);
}

TEST(StandinHostTest, CopiesPixelsSoTheDeviceMayReuseItsBuffer) {
    StandinHost host;
    std::vector<unsigned char> pixels = {1, 2, 3, 4, 5, 6, 7, 8};
    // 2 x 1 pixels of 4 bytes each account for the 8 bytes.
    ASSERT_EQ(host.PushImage(nullptr, pixels.data(), 2, 1, 4, "0", true), 0);
    // Overwrites the same storage, since the size does not grow; a queued frame that still pointed
    // there would now read zeros.
    pixels.assign(8, 0);
    auto image = host.Queue().Pop(std::chrono::milliseconds(0));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixels, (std::vector<unsigned char>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(image->width, 2u);
    EXPECT_EQ(image->bytesPerPixel, 4u);
    EXPECT_EQ(image->serializedTags, "0");
}

// A recycled buffer serves frames of any size after it: smaller, larger, without pixels, and
// while another frame that came out of the same buffer is still held.
TEST(StandinHostTest, RecycledBuffersCarryExactlyTheNextFramesPixels) {
    StandinHost host;
    // Derives the height from the pixel count, so the width must be nonzero and divide the count.
    // An empty vector is pushed as a null pointer with a height of 3.
    const auto pushAndPop = [&host](std::vector<unsigned char> pixels, unsigned width) {
        const unsigned height = static_cast<unsigned>(pixels.size()) / width;
        EXPECT_EQ(host.PushImage(nullptr, pixels.empty() ? nullptr : pixels.data(), width,
                                 pixels.empty() ? 3 : height, 1, "0", true),
                  0);
        auto image = host.Queue().Pop(std::chrono::milliseconds(0));
        // EXPECT instead of ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value; the fallback below covers an empty pop.
        EXPECT_TRUE(image);
        return image ? std::move(image->pixels) : std::vector<unsigned char>{};
    };
    std::vector<unsigned char> big = pushAndPop(std::vector<unsigned char>(64, 9), 8);
    host.RecycleBuffer(std::move(big));
    // The recycled buffer held 64 bytes of 9; the new frame must have its own length of 4 and none
    // of the old bytes.
    EXPECT_EQ(pushAndPop({1, 2, 3, 4}, 2), (std::vector<unsigned char>{1, 2, 3, 4}));
    // Kept and not recycled, so the frames that follow must not write into it; the last line of
    // the test checks this.
    std::vector<unsigned char> held = pushAndPop({5, 6}, 2);
    host.RecycleBuffer(pushAndPop({7, 8, 9}, 3));
    // A null pointer with size 1 x 3 must give three zero bytes. The buffer recycled just before
    // held 7, 8, 9, exactly that size, so leftovers would show.
    EXPECT_EQ(pushAndPop({}, 1), (std::vector<unsigned char>{0, 0, 0}));
    host.RecycleBuffer(std::vector<unsigned char>(4, 1));
    // Here the recycled buffer has 4 bytes and the frame 100, so it has to grow.
    EXPECT_EQ(pushAndPop(std::vector<unsigned char>(100, 2), 10),
              std::vector<unsigned char>(100, 2));
    EXPECT_EQ(held, (std::vector<unsigned char>{5, 6}));
}

// The queue's copy gives exactly the frame's bytes into a fresh or a reused buffer of any size,
// at any alignment, small frames and large ones (streaming stores) alike.
TEST(ImageQueueTest, CopyIntoQueueBufferGivesExactlyTheFramesBytes) {
    struct Case {
        std::size_t size;
        std::size_t offset;  // of the source, to try every alignment of the ends
        std::size_t reused;  // bytes the buffer held before; 0: a fresh one
    };
    // Covers an empty copy, fresh buffers, and reused ones that are larger than the frame or of
    // exactly its size, with sources shifted by 0 to 15 bytes.
    const Case cases[] = {{0, 0, 0},           {5, 3, 64},          {300000, 0, 0},
                          {300000, 1, 400000}, {300000, 7, 300000}, {(1u << 20) + 13, 15, 2u << 20},
                          {262144, 9, 262200}};
    for (const Case& c : cases) {
        std::vector<unsigned char> source(c.size + c.offset);
        for (std::size_t i = 0; i < source.size(); ++i) {
            // 31 is odd, so the values repeat only after 256 bytes: 7, 38, 69 and so on. A copy
            // that is off by a few bytes therefore shows.
            source[i] = static_cast<unsigned char>(i * 31 + 7);
        }
        // The old content is filler that the copy must replace; the buffer must also end up at the
        // new size, as vector equality compares lengths too.
        std::vector<unsigned char> buffer(c.reused, 0xee);
        standin::CopyIntoQueueBuffer(buffer, source.data() + c.offset, c.size);
        // Skips the offset, which leaves exactly `size` bytes to compare.
        const std::vector<unsigned char> expected(source.begin() + static_cast<long>(c.offset),
                                                  source.end());
        EXPECT_EQ(buffer, expected) << "size " << c.size << ", offset " << c.offset;
    }
}

TEST(StandinHostTest, ClockIsMonotonicAndNormalized) {
    StandinHost host;
    DeviceTime previous = host.CurrentTime();
    for (int i = 0; i < 1000; ++i) {
        const DeviceTime now = host.CurrentTime();
        EXPECT_GE(now.usec, 0);
        EXPECT_LT(now.usec, 1000000);
        // Equal times are allowed, since two quick calls may fall within the same microsecond;
        // going backwards is not.
        EXPECT_FALSE(now < previous);
        previous = now;
    }
}

TEST(StandinHostTest, LogsWithTheLabelAndWaitsForTheEndOfAnAcquisition) {
    StandinHost host;
    std::vector<std::string> seen;
    host.SetLogSink([&seen](const std::string& line) { seen.push_back(line); });
    host.RegisterLabel(nullptr, "Cam1");
    host.Log(nullptr, "SeqAcquisition interrupted by the user\n", false);
    // The label registered for the same device pointer is put in front, and the trailing newline
    // is dropped.
    EXPECT_EQ(seen, (std::vector<std::string>{"[Cam1] SeqAcquisition interrupted by the user"}));

    EXPECT_EQ(host.PrepareForAcquisition(nullptr), 0);
    // Preparing marks an acquisition as under way, so with no end reported the wait runs out and
    // returns false.
    EXPECT_FALSE(host.WaitAcquisitionFinished(std::chrono::milliseconds(10)));
    host.NotifyAcquisitionFinished(nullptr, 0);
    // The end was reported before this wait began, and it must be remembered: a timeout of 0 still
    // succeeds.
    EXPECT_TRUE(host.WaitAcquisitionFinished(std::chrono::milliseconds(0)));

    EXPECT_EQ(host.NotifyExposureChanged(nullptr, 12.5), 0);
    EXPECT_EQ(host.ExposureNotifications(), 1u);
    EXPECT_DOUBLE_EQ(host.LastNotifiedExposureMs(), 12.5);
}

}  // namespace
