// The live-acquisition frame loop and the state of its runs, shared by the camera base and the
// camera.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "device/DeviceThreadBase.h"

// The longest a start waits for the last frame of a run that is ending: the driver's wait for a
// frame (one second) and the host's push take far less; a host that holds the frame longer gets
// the busy status, not a hang.
constexpr std::chrono::milliseconds kLastFrameWait{5000};

// One object serves every run of its camera; each run launches a new operating-system thread.
// `Owner` supplies RunSequenceStep (one frame, on the loop's thread), LogText and
// OnSequenceThreadExit.
//
// The state of a run is guarded by flagLock, which is held only for short accesses and never
// while the owner or the host is called:
//   idle      stopFlag set, no start claimed, no loop taking frames;
//   starting  a host thread has claimed the start (ClaimStart) and not yet launched or given up;
//             the host may be preparing for the run meanwhile, so nothing waits for a start: a
//             stop then is recorded, and the run is launched already stopped;
//   running   stopFlag clear, the loop takes frames;
//   ending    stopFlag set, the loop finishes its frame, or the thread is past the loop and
//             tells the host that the run finished.
// A run may be started again as soon as its loop is over, also from the finished notice on the
// ending thread itself: nothing waits for an ended thread (DeviceThreadBase reclaims it later).
// The owner may be deleted from a callback on the loop's thread as well: it is then destroyed
// by that thread after its Body has unwound (DestroyOwnerAfterLoop).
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
    // start, in one step: of two callers at once exactly one gets true. The last frame of a run
    // that was stopped and is ending is waited for, at most `lastFrameWait`, so that a caller
    // who saw no run in progress is not refused for it; on the loop's own thread (a host
    // callback) that frame cannot end first, and the start is refused at once. Any thread.
    bool ClaimStart(std::chrono::milliseconds lastFrameWait = kLastFrameWait) {
        std::unique_lock<std::recursive_mutex> guard(flagLock);
        if (stopFlag && !starting && loopActive && !IsCurrentThread()) {
            changed.wait_for(guard, lastFrameWait,
                             [&] { return !stopFlag || starting || !loopActive; });
        }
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
    // that run takes no frame and only tells the host that it finished. Returns 0, or the
    // launch status when no thread could be created (the object is then idle again).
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

    // What a stop request found.
    enum class StopResult {
        NothingToStop,  // idle, or the run was already ending
        StartStopped,   // a start was claimed: its run is launched stopped, nothing to wait for
        RunStopped,     // a running run was told to end: its thread may be waited for
    };

    // As RequestStop, for a run in progress or being started; changes nothing when the object
    // is idle or the run is already ending.
    StopResult RequestStopIfActive() {
        std::lock_guard<std::recursive_mutex> guard(flagLock);
        StopResult result = StopResult::NothingToStop;
        if (starting) {
            stopPending = true;
            result = StopResult::StartStopped;
        } else if (!stopFlag) {
            stopFlag = true;
            result = StopResult::RunStopped;
        }
        changed.notify_all();
        return result;
    }

    // Whether a stop was recorded for the start that is claimed.
    bool StopPending() const {
        std::lock_guard<std::recursive_mutex> guard(flagLock);
        return starting && stopPending;
    }

    // Waits until the thread of the latest launched run has ended, its finished notice
    // included; a start that is claimed and not launched yet is not waited for (it may be
    // waiting for the host). On that thread itself it returns at once. Must be called without
    // holding a lock the loop's thread or the host may need.
    void WaitForRunEnd() { WaitUntilEnded(LastLaunch()); }

    // True while no run is in progress: the run must end or has ended. Any thread.
    bool StopRequested() const {
        std::lock_guard<std::recursive_mutex> guard(flagLock);
        return stopFlag;
    }

    // True while the loop of a launched run may still take frames.
    bool LoopActive() const {
        std::lock_guard<std::recursive_mutex> guard(flagLock);
        return loopActive;
    }

    // For a host that deletes the owner from a callback on a thread of this object, which cannot
    // wait for itself: records that `destroy(context)` is to destroy the owner, and this object
    // with it, on the calling thread once its Body has unwound. Returns false, recording
    // nothing, when the caller is not such a thread. The owner makes sure beforehand that the
    // rest of the Body calls nobody (it cuts its host link). Any thread.
    bool DestroyOwnerAfterLoop(void (*destroy)(void*), void* context) {
        if (!IsCurrentThread()) return false;
        std::lock_guard<std::recursive_mutex> guard(flagLock);
        ownerDestruction = {destroy, context, std::this_thread::get_id()};
        return true;
    }

protected:
    uint32_t Body() override {
        const uint32_t exitCode = RunLoop();
        EndRun();
        ownerCamera->OnSequenceThreadExit();
        // An owner deleted from a callback on this thread goes now that the loop has unwound,
        // and this object with it: nothing of it is touched afterwards.
        if (const OwnerDestruction destruction = TakeOwnerDestruction(); destruction.destroy) {
            destruction.destroy(destruction.context);
        }
        return exitCode;
    }

private:
    // Frames back to back until the count is reached, a step fails or a stop is requested; a run
    // stopped before its first frame takes none. Returns the status of the last step, 1 when no
    // step returned.
    uint32_t RunLoop() {
        uint32_t lastStatus = 1;
        try {
            while (!StopRequested()) {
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

    // What destroys the owner, and on which thread, after a delete from a host callback.
    struct OwnerDestruction {
        void (*destroy)(void*) = nullptr;
        void* context = nullptr;
        std::thread::id thread;
    };

    // The destruction recorded for the calling thread, taken out; none for any other thread.
    OwnerDestruction TakeOwnerDestruction() {
        std::lock_guard<std::recursive_mutex> guard(flagLock);
        if (ownerDestruction.destroy == nullptr ||
            ownerDestruction.thread != std::this_thread::get_id()) {
            return {};
        }
        OwnerDestruction taken = ownerDestruction;
        ownerDestruction = {};
        return taken;
    }

    int32_t requestedCount = 1;
    int32_t framesTaken = 0;  // touched by the loop only
    bool stopFlag = true;
    bool starting = false;
    bool stopPending = false;
    bool loopActive = false;
    OwnerDestruction ownerDestruction;
    Owner* ownerCamera;
    mutable std::recursive_mutex flagLock;  // re-entrant, as imageLock
    std::condition_variable_any changed;
};
