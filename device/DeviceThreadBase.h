// Owner of the operating-system threads that run the object's Body, one per launch.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Status of a Launch that could not start a thread (the code of "Unknown error in the device").
constexpr int kThreadLaunchFailed = 1;

// Every Launch starts a new thread and never waits for an earlier one: a thread still running
// (for instance one that launched the next thread from its own Body) is kept and joined once it
// has ended, at a later Launch or in Join, at the latest at destruction. Any thread may call
// every operation; the launched threads themselves may call them too.
//
// The owner joins before destroying the object: Body is a virtual of the derived class, so a
// thread still running when the derived part is gone would use destroyed members. The destructor
// joins what is left as a last defence; a thread that destroys its own object is let go.
class DeviceThreadBase {
public:
    DeviceThreadBase() = default;
    DeviceThreadBase(const DeviceThreadBase&) = delete;
    DeviceThreadBase& operator=(const DeviceThreadBase&) = delete;
    virtual ~DeviceThreadBase();

    // The thread's work; its result is the thread's exit code.
    virtual uint32_t Body() = 0;

    // Starts a thread that runs Body at once. Returns 0, or kThreadLaunchFailed when the system
    // cannot create a thread.
    virtual int Launch();

    // Waits without time limit until every launched thread but the caller's own has ended.
    void Join();

    // Waits without time limit until the thread of launch number `launch` (see LastLaunch) has
    // ended; at once when the caller is that thread or no such thread runs.
    void WaitUntilEnded(uint64_t launch);

    // Number of the latest successful launch, counted from 1; 0 before any.
    uint64_t LastLaunch() const;

    // Whether the caller runs on a thread launched by this object whose Body has not returned.
    bool IsCurrentThread() const;

    // Whether the caller runs on the thread of the latest launch while its Body runs.
    bool IsLatestThread() const;

    // The exit code of the thread that ended last (0 before any).
    uint32_t ExitCode() const;

private:
    // Shared with the running threads, so that a Body that destroys its object leaves the
    // thread's last steps something to touch.
    struct Shared {
        mutable std::mutex lock;
        std::condition_variable ended;
        std::map<uint64_t, std::thread::id> running;  // launch number -> thread, Body running
        uint64_t lastLaunch = 0;
        uint32_t exitCode = 0;
    };

    // Joins the threads whose Body has returned, except the caller's own.
    void ReclaimEnded();

    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    std::mutex handlesLock;
    std::vector<std::pair<uint64_t, std::thread>> handles;  // launched, not yet joined
};
