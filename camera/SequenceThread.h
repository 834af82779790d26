// The camera's live-acquisition thread: takes frames back to back until the run ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "device/DeviceThreadBase.h"

class Camera;

// One object serves every run of its camera; each run launches a new operating-system thread.
//
// stopFlag is atomic so that the run's state can be asked from anywhere, including from the
// host's callbacks on the sequence thread while imageLock is held, without taking flagLock.
// flagLock serialises setting up a run against the thread's own end of run; threadLock
// serialises launching and joining, so that two host threads never join the same thread.
class SequenceThread : public DeviceThreadBase {
public:
    explicit SequenceThread(Camera* owner);
    ~SequenceThread() override;

    SequenceThread(const SequenceThread&) = delete;
    SequenceThread& operator=(const SequenceThread&) = delete;

    // Prepares a run of `count` frames and launches its thread; the interval is not used, the
    // driver sets the pace. Joins the thread of the previous run first. Returns 0, or the
    // launch status when no thread could be created (the object then stays idle).
    int StartRun(int32_t count, double intervalMs);
    // Marks the run as ending; the loop sees it after the frame it is working on.
    void RequestStop();
    // Waits until the thread of the last run has ended; does nothing on that thread itself.
    void WaitUntilEnded();
    // True while no run is in progress (the run must end or has ended).
    bool StopRequested() const;
    // True when called on the thread of the current run.
    bool OnSequenceThread() const;

protected:
    uint32_t Body() override;

private:
    uint32_t RunLoop();
    void EndRun();

    int32_t requestedCount = 1;
    int32_t framesTaken = 0;
    std::atomic<bool> stopFlag{true};
    Camera* ownerCamera;
    std::mutex flagLock;
    std::mutex threadLock;
};
