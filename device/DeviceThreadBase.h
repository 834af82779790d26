// Owner of one operating-system thread that runs the object's Body.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

// Status of a Launch that could not start a thread (the code of "Unknown error in the device").
constexpr int kThreadLaunchFailed = 1;

// Launch and Join are called by the owner, one at a time (the owner serialises them); the
// launched thread itself may call IsCurrentThread and Join (which then does nothing).
// The owner joins the thread before destroying the object: Body is a virtual of the derived
// class, so a thread still running when the derived part is gone would use destroyed members.
// The destructor joins a thread that is still joinable as a last defence and never
// terminates the process.
class DeviceThreadBase {
public:
    DeviceThreadBase() = default;
    DeviceThreadBase(const DeviceThreadBase&) = delete;
    DeviceThreadBase& operator=(const DeviceThreadBase&) = delete;
    virtual ~DeviceThreadBase();

    // The thread's work; its result is the thread's exit code.
    virtual uint32_t Body() = 0;

    // Waits for a previously launched thread, then starts a new one that runs Body at once.
    // Returns 0, or kThreadLaunchFailed when the system cannot create the thread or when called
    // on the launched thread itself (which cannot wait for its own end).
    virtual int Launch();

    // Waits without time limit for the launched thread to end. Nothing happens when no thread
    // is joinable or when called on the launched thread itself.
    void Join();

    // Whether the caller runs on the thread launched last.
    bool IsCurrentThread() const;

    // The exit code of the last thread that ended (0 before any).
    uint32_t ExitCode() const { return exitCode->load(); }

protected:
    std::thread threadHandle;

private:
    // Shared with the running thread, so that a body ending after its object no longer touches
    // it.
    std::shared_ptr<std::atomic<uint32_t>> exitCode = std::make_shared<std::atomic<uint32_t>>(0);
    mutable std::mutex idLock;
    std::thread::id launchedId;
};
