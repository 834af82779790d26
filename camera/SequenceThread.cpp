// The live-acquisition thread: the frame loop of a run, its start and its end.
#include "camera/SequenceThread.h"

#include "camera/Camera.h"

SequenceThread::SequenceThread(Camera* owner) : ownerCamera(owner) {}

// The camera has waited for the last run before it deletes this object.
SequenceThread::~SequenceThread() = default;

int SequenceThread::StartRun(int32_t count, double /*intervalMs*/) {
    std::lock_guard<std::mutex> launching(threadLock);
    // The thread of the previous run is joined before its std::thread is reused, and outside
    // flagLock, which that thread takes once more as it ends.
    Join();
    std::lock_guard<std::mutex> flags(flagLock);
    requestedCount = count;
    framesTaken = 0;
    stopFlag = false;
    int status = Launch();
    if (status != 0) stopFlag = true;
    return status;
}

// Lock-free, so that a host callback on the sequence thread may stop the run while the image
// lock is held.
void SequenceThread::RequestStop() { stopFlag = true; }

void SequenceThread::WaitUntilEnded() {
    if (OnSequenceThread()) return;
    std::lock_guard<std::mutex> joining(threadLock);
    Join();
}

bool SequenceThread::StopRequested() const { return stopFlag; }

bool SequenceThread::OnSequenceThread() const { return IsCurrentThread(); }

uint32_t SequenceThread::Body() {
    uint32_t exitCode = RunLoop();
    EndRun();
    ownerCamera->OnSequenceThreadExit();
    return exitCode;
}

// Frames back to back until the count is reached, a step fails or a stop is requested.
// Returns the status of the last step, 1 when no step returned.
uint32_t SequenceThread::RunLoop() {
    uint32_t lastStatus = 1;
    try {
        for (;;) {
            int status = ownerCamera->RunSequenceStep();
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

// The run is over before the host hears of it: IsSequenceRunning answers false by then.
void SequenceThread::EndRun() {
    std::lock_guard<std::mutex> flags(flagLock);
    stopFlag = true;
}
