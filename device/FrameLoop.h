// The live-acquisition frame loop and the state of its runs, shared by the camera base and the
// camera.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "device/DeviceThreadBase.h"

// One object serves every run of its camera; each run launches a new operating-system thread.
// `Owner` supplies RunSequenceStep (one frame, on the loop's thread), LogText and
// OnSequenceThreadExit.
//
// The state of a run is guarded by flagLock, which is held only for short accesses and never
// while the owner or the host is called:
//   idle      stopFlag set, no start claimed, no loop taking frames;
//   starting  a host thread has claimed the start (ClaimStart) and not yet launched or given up;
//   running   stopFlag clear, the loop takes frames;
//   ending    stopFlag set, the loop finishes its frame, or the thread is past the loop and
//             tells the host that the run finished.
// A run may be started again as soon as its loop is over, also from the finished notice on the
// ending thread itself: nothing waits for an ended thread (DeviceThreadBase reclaims it later).
template <class Owner>
class FrameLoopThread : public DeviceThreadBase {
public:
    explicit FrameLoopThread(Owner* owner) : ownerCamera(owner) {}
    // The owner has stopped the run and waited for it; this is a last defence.
    ~FrameLoopThread() override {
        RequestStop();
        Join();
    }

    FrameLoopThread(const FrameLoopThread&) = delete;
    FrameLoopThread& operator=(const FrameLoopThread&) = delete;

    // Checks that no run is in progress, being started or still taking frames, and claims the
    // start, in one step: of two callers at once exactly one gets true. Any thread.
    bool ClaimStart() {
        std::lock_guard<std::recursive_mutex> guard(flagLock);
        if (!stopFlag || starting || loopActive) return false;
        starting = true;
        stopPending = false;
        return true;
    }

    // Gives up a claimed start; nothing was launched.
    void AbandonStart() {
        std::lock_guard<std::recursive_mutex> guard(flagLock);
        starting = false;
        changed.notify_all();
    }

    // Launches the claimed run of `count` frames (one when count is 0 or less); the interval is
    // not used, the driver sets the pace. A stop requested while the start was claimed is kept:
    // the run then ends after its first frame. Returns 0, or the launch status when no thread
    // could be created (the object is then idle again).
    int StartRun(int32_t count, double /*intervalMs*/) {
        std::lock_guard<std::recursive_mutex> guard(flagLock);
        requestedCount = count;
        framesTaken = 0;
        stopFlag = stopPending;
        loopActive = true;
        starting = false;
        int status = Launch();
        if (status != 0) {
            stopFlag = true;
            loopActive = false;
        }
        changed.notify_all();
        return status;
    }

    // Marks the run in progress, or the one being started, as to end; the loop sees it after
    // the frame it is working on. Any thread, the loop's own included.
    void RequestStop() {
        std::lock_guard<std::recursive_mutex> guard(flagLock);
        stopFlag = true;
        if (starting) stopPending = true;
        changed.notify_all();
    }

    // As RequestStop, for a run in progress or being started; false (nothing changed) when the
    // object is idle or the run is already ending.
    bool RequestStopIfActive() {
        std::lock_guard<std::recursive_mutex> guard(flagLock);
        if (starting) {
            stopPending = true;
        } else if (!stopFlag) {
            stopFlag = true;
        } else {
            return false;
        }
        changed.notify_all();
        return true;
    }

    // Waits until a claimed start has been launched or given up, then until the thread of the
    // latest run has ended, its finished notice included. On that thread itself it returns at
    // once. Must be called without holding a lock the loop's thread or the host may need.
    void WaitForRunEnd() {
        {
            std::unique_lock<std::recursive_mutex> waiting(flagLock);
            changed.wait(waiting, [&] { return !starting; });
        }
        WaitUntilEnded(LastLaunch());
    }

    // True while no run is in progress: the run must end or has ended. Any thread.
    bool StopRequested() const {
        std::lock_guard<std::recursive_mutex> guard(flagLock);
        return stopFlag;
    }

    // True while a start is claimed or a loop may still take frames.
    bool Busy() const {
        std::lock_guard<std::recursive_mutex> guard(flagLock);
        return starting || loopActive;
    }

protected:
    uint32_t Body() override {
        const uint32_t exitCode = RunLoop();
        EndRun();
        ownerCamera->OnSequenceThreadExit();
        return exitCode;
    }

private:
    // Frames back to back until the count is reached, a step fails or a stop is requested.
    // Returns the status of the last step, 1 when no step returned.
    uint32_t RunLoop() {
        uint32_t lastStatus = 1;
        try {
            for (;;) {
                const int status = ownerCamera->RunSequenceStep();
                lastStatus = static_cast<uint32_t>(status);
                if (status != 0) break;
                if (StopRequested()) break;
                if (++framesTaken >= requestedCount) break;
            }
            if (StopRequested()) ownerCamera->LogText("SeqAcquisition interrupted by the user\n");
        } catch (...) {
            try {
                ownerCamera->LogText("Exception in the thread function.");
            } catch (...) {
                // The host's log failed as well; the run still ends normally.
            }
        }
        return lastStatus;
    }

    // The run is over before the host hears of it: IsSequenceRunning answers false by then, and
    // the next run may start.
    void EndRun() {
        std::lock_guard<std::recursive_mutex> guard(flagLock);
        stopFlag = true;
        loopActive = false;
        changed.notify_all();
    }

    int32_t requestedCount = 1;
    int32_t framesTaken = 0;  // touched by the loop only
    bool stopFlag = true;
    bool starting = false;
    bool stopPending = false;
    bool loopActive = false;
    Owner* ownerCamera;
    mutable std::recursive_mutex flagLock;  // re-entrant, as imageLock
    std::condition_variable_any changed;
};
