// A live run whose thread the system refuses to create: StartSequence fails and stays idle.
// Thread creation is made to fail by standing in for pthread_create in this test program.
#include <dlfcn.h>
#include <pthread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "sim/SimControl.h"
#include "tests/support/CameraSession.h"

namespace {

std::atomic<bool> refuseThreads{false};

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static Create systemCreate = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    if (refuseThreads) return EAGAIN;
    return systemCreate(thread, attributes, start, argument);
}

namespace {

using brtest::CameraTest;

TEST_F(CameraTest, StartSequenceReportsAThreadThatCannotBeCreatedAndStaysIdle) {
    brtest::CameraSession& s = Open("mono");
    refuseThreads = true;
    int status = s.Camera().StartSequence(3, 0.0, false);
    refuseThreads = false;

    EXPECT_EQ(status, 1);
    EXPECT_FALSE(s.Camera().IsSequenceRunning());
    // The transfer started for the run is stopped again.
    EXPECT_EQ(brcamsim::JournalCount("StartTransfer"), 1u);
    EXPECT_EQ(brcamsim::JournalCount("StopTransfer"), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(s.host.ImageCount(), 0u);
    EXPECT_EQ(s.host.FinishedCount(), 0u);

    // The next start works as usual.
    ASSERT_EQ(s.Camera().StartSequence(2, 0.0, false), 0);
    ASSERT_TRUE(s.host.WaitForFinished());
    EXPECT_EQ(s.host.ImageCount(), 2u);
}

}  // namespace
