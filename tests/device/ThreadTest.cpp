// The device thread base: launching, joining, relaunching and never joining itself.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "device/DeviceThreadBase.h"

namespace {

class CountingThread : public DeviceThreadBase {
public:
    ~CountingThread() override { Join(); }

    uint32_t Body() override {
        onThread = IsCurrentThread();
        if (joinFromBody) {
            Join();  // must not wait for itself
            WaitUntilEnded(LastLaunch());
        }
        if (launchFromBody.exchange(false)) relaunchStatus = Launch();
        if (holdUntilReleased) {
            while (!released) std::this_thread::yield();
        }
        return static_cast<uint32_t>(++runs);
    }

    std::atomic<int> runs{0};
    std::atomic<bool> onThread{false};
    std::atomic<bool> holdUntilReleased{false};
    std::atomic<bool> released{false};
    bool joinFromBody = false;
    std::atomic<bool> launchFromBody{false};
    std::atomic<int> relaunchStatus{-1};
};

TEST(DeviceThread, LaunchRunsTheBodyAndJoinWaitsForIt) {
    CountingThread thread;
    ASSERT_EQ(thread.Launch(), 0);
    thread.Join();
    EXPECT_EQ(thread.runs, 1);
    EXPECT_TRUE(thread.onThread);
    EXPECT_FALSE(thread.IsCurrentThread());
    EXPECT_EQ(thread.ExitCode(), 1u);
}

TEST(DeviceThread, RelaunchesOneAfterTheOther) {
    CountingThread thread;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(thread.Launch(), 0);
        thread.WaitUntilEnded(thread.LastLaunch());
    }
    thread.Join();
    EXPECT_EQ(thread.runs, 3);
    EXPECT_EQ(thread.LastLaunch(), 3u);
    EXPECT_EQ(thread.ExitCode(), 3u);
}

// A launch never waits for an earlier thread; that one is reclaimed once it has ended.
TEST(DeviceThread, RelaunchDoesNotWaitForARunningThread) {
    CountingThread thread;
    thread.holdUntilReleased = true;
    ASSERT_EQ(thread.Launch(), 0);
    const uint64_t first = thread.LastLaunch();
    auto relaunched = std::async(std::launch::async, [&] { return thread.Launch(); });
    ASSERT_EQ(relaunched.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(relaunched.get(), 0);
    EXPECT_EQ(thread.LastLaunch(), first + 1);
    thread.released = true;
    thread.Join();
    EXPECT_EQ(thread.runs, 2);
}

TEST(DeviceThread, JoinWithoutAThreadReturnsAtOnce) {
    CountingThread thread;
    thread.Join();
    thread.Join();
    EXPECT_EQ(thread.runs, 0);
    EXPECT_FALSE(thread.IsCurrentThread());
}

// The thread's own Join and WaitUntilEnded skip itself; it may launch the next thread.
TEST(DeviceThread, TheThreadNeverWaitsForItselfAndMayRelaunch) {
    CountingThread thread;
    thread.joinFromBody = true;
    thread.launchFromBody = true;
    // Counted before the launch: the body may relaunch before Launch returns here.
    const uint64_t first = thread.LastLaunch() + 1;
    ASSERT_EQ(thread.Launch(), 0);
    thread.WaitUntilEnded(first);
    thread.Join();
    EXPECT_EQ(thread.runs, 2);
    EXPECT_EQ(thread.relaunchStatus, 0);
    EXPECT_EQ(thread.LastLaunch(), first + 1);
}

TEST(DeviceThread, JoinReallyWaits) {
    CountingThread thread;
    thread.holdUntilReleased = true;
    ASSERT_EQ(thread.Launch(), 0);
    auto joined = std::async(std::launch::async, [&] { thread.Join(); });
    EXPECT_EQ(joined.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    thread.released = true;
    joined.get();
    EXPECT_EQ(thread.runs, 1);
}

// The owner is asked to join first (a body still to start would call a destroyed derived
// part); a forgotten join of a finished body must still not end the process.
class UnjoinedThread : public DeviceThreadBase {
public:
    explicit UnjoinedThread(std::promise<void>& ran) : ran(ran) {}
    uint32_t Body() override {
        ran.set_value();
        return 5;
    }

private:
    std::promise<void>& ran;
};

TEST(DeviceThread, DestructorJoinsAForgottenThread) {
    std::promise<void> ran;
    auto bodyRan = ran.get_future();
    auto thread = std::make_unique<UnjoinedThread>(ran);
    ASSERT_EQ(thread->Launch(), 0);
    bodyRan.wait();
    thread.reset();
    SUCCEED();
}

// An object destroyed by its own thread cannot wait for itself; it lets the thread go.
class SelfDeletingThread : public DeviceThreadBase {
public:
    explicit SelfDeletingThread(std::promise<void>& done) : done(done) {}
    ~SelfDeletingThread() override { done.set_value(); }
    uint32_t Body() override {
        delete this;
        return 9;
    }

private:
    std::promise<void>& done;
};

TEST(DeviceThread, SelfDestructionDoesNotTerminate) {
    std::promise<void> done;
    auto finished = done.get_future();
    auto* thread = new SelfDeletingThread(done);
    ASSERT_EQ(thread->Launch(), 0);
    EXPECT_EQ(finished.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Give the detached thread the moment it needs to return.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace
