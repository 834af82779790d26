// Live acquisition: starting and stopping runs, taking each live frame and handing it to the host.
#include <charconv>
#include <cstring>

#include "camera/Camera.h"
#include "camera/CameraStatus.h"
#include "camera/SequenceThread.h"
#include "camera/StartGate.h"

namespace {

// A region or binning change between sizing a frame and copying it makes the frame useless;
// it is taken again, a few times at most.
constexpr int kFrameAttempts = 4;
// Status of a delivery with no host to deliver to ("Unknown error in the device").
constexpr int kNoHostToDeliverTo = 1;
// Status of a start whose host threw while preparing or reading its clock (the same text).
constexpr int kHostThrewAtStart = 1;

// Milliseconds of a time, "%.2f" with a decimal point whatever the process locale.
void FormatMilliseconds(char (&text)[64], const DeviceTime& time) {
    double ms = static_cast<double>(time.sec) * 1000.0 + static_cast<double>(time.usec) / 1000.0;
    auto result = std::to_chars(text, text + sizeof text - 1, ms, std::chars_format::fixed, 2);
    *result.ptr = '\0';
}

void FormatInteger(char (&text)[64], int32_t value) {
    auto result = std::to_chars(text, text + sizeof text - 1, value);
    *result.ptr = '\0';
}

}  // namespace

// Host thread, or a host callback on the sequence thread of a run that has ended (its finished
// notice). The start is claimed first, so that of two callers at once one gets 30; the last
// frame of a run that is ending is waited for (bounded, never on that run's own thread). The
// host is asked to prepare and its clock is read without any lock held, the rest runs under the
// device lock. Nothing waits for an earlier run's thread or for this start's host: a stop during
// the preparation is recorded and the run is launched already stopped, and a camera the host
// deletes meanwhile is not touched again. A host that throws from its preparation or its clock
// has the start given up, as a refusal does, with 1; the exception does not leave the camera.
int Camera::StartSequence(int count, double intervalMs, bool endOnOverflow) {
    const std::shared_ptr<StartGate> gate = startGate;
    if (!sequenceThread->ClaimStart()) return kCameraBusy;
    // Given up through the gate, so that a camera deleted meanwhile is not touched.
    auto giveUp = [&](int status) {
        const StartGate::Passage passage(gate);
        if (passage) sequenceThread->AbandonStart();
        return status;
    };
    HostCallback* callback = Host();
    DeviceTime start;
    if (callback != nullptr) {
        int status = 0;
        try {
            status = callback->PrepareForAcquisition(this);
        } catch (...) {
            status = kHostThrewAtStart;
        }
        if (status != 0) return giveUp(status);
        if (!gate->IsOpen()) return kFailedToStartTransfer;
        try {
            start = callback->CurrentTime();
        } catch (...) {
            return giveUp(kHostThrewAtStart);
        }
    }
    const StartGate::Passage passage(gate);
    if (!passage) return kFailedToStartTransfer;

    DeviceGuard guard = LockDevice();
    // Shut down while the host prepared: there is no connection to start a transfer on.
    if (driverHandle == nullptr) {
        sequenceThread->AbandonStart();
        return kFailedToStartTransfer;
    }
    sequenceStartTime = start;
    nextImageNumber = 0;
    // A run stopped before it was launched takes no frame, so the transfer the stop has ended
    // is not started again.
    const bool stopped = sequenceThread->StopPending();
    if (!stopped && !StartTransfer(driverHandle)) {
        sequenceThread->AbandonStart();
        return kFailedToStartTransfer;
    }
    endOnQueueOverflow = endOnOverflow;

    if (int status = sequenceThread->StartRun(count, intervalMs)) {
        // No thread, no run: the transfer started for it is stopped again.
        if (!stopped) StopTransfer(driverHandle);
        return status;
    }
    return 0;
}

// Host thread, or a host callback on the sequence thread (then it returns at once and the loop
// ends after the current frame). Takes the device lock for the driver and the stop request, and
// waits for a running run's thread without it. A run that is still being started (its host
// preparing) is only marked as stopped: nothing waits for the host.
int Camera::StopSequence() {
    {
        DeviceGuard guard = LockDevice();
        if (!StopTransfer(driverHandle)) return kFailedToStopTransfer;
        if (sequenceThread->RequestStopIfActive() != SequenceThread::StopResult::RunStopped) {
            return 0;
        }
    }
    sequenceThread->WaitForRunEnd();
    return 0;
}

// Any thread; takes no device lock.
bool Camera::IsSequenceRunning() { return !sequenceThread->StopRequested(); }

// Sequence thread only; takes imageLock for the geometry and the copy, never the device lock.
int Camera::RunSequenceStep() {
    for (int attempt = 0; attempt < kFrameAttempts; ++attempt) {
        // The readout of a live frame counts from the frame itself, as a snap's from the snap.
        const DeviceTime frameStart = ReadCurrentTime();
        uint32_t width = 0;
        uint32_t height = 0;
        uint32_t bytes = 0;
        {
            std::lock_guard<std::recursive_mutex> lock(imageLock);
            width = image.Width();
            height = image.Height();
            bytes = image.BytesPerPixel();
        }
        const uint32_t n = width * height * bytes;
        if (liveScratch.size() < n) liveScratch.resize(n);
        uint32_t bytesDelivered = 0;
        uint32_t frameNumber = 0;
        if (!TakeRawSnapshot(driverHandle, liveScratch.data(), n, &bytesDelivered, &frameNumber,
                             kSnapshotTimeoutMs) ||
            !FrameFillsImage(bytesDelivered, n)) {
            return kFailedToSnapshot;
        }
        {
            std::lock_guard<std::recursive_mutex> lock(imageLock);
            if (image.Width() != width || image.Height() != height ||
                image.BytesPerPixel() != bytes) {
                continue;
            }
            if (n > 0) std::memcpy(image.Pixels(), liveScratch.data(), n);
        }
        liveWidth = width;
        liveHeight = height;
        liveBytesPerPixel = bytes;
        // The readout wait of a live frame; a stop request ends it at once, and a host clock
        // that stands still or runs back ends it at its deadline: the frame is delivered either
        // way, as GetImagePixels returns the pixels.
        WaitForReadout(frameStart, /*stoppable=*/true);
        return DeliverImage() == 0 ? 0 : kLiveStoppedUnknownError;
    }
    return kFailedToSnapshot;
}

// Sequence thread only. Pushes the frame RunSequenceStep has just copied into the image, from
// the loop's own copy of it, so that no lock is held while the host runs: a host callback may
// call any operation of the camera.
int Camera::DeliverImage() {
    HostCallback* callback = Host();
    if (callback == nullptr) return kNoHostToDeliverTo;

    const DeviceTime now = ReadCurrentTime();
    CopyLabel(liveLabel);
    FormatMilliseconds(liveStartText, sequenceStartTime);
    FormatMilliseconds(liveElapsedText, DeviceTime::Difference(now, sequenceStartTime));
    FormatInteger(liveNumberText, nextImageNumber);
    liveTags.PutTextTag("Camera", kNoOwnerLabel, liveLabel);
    liveTags.PutTextTag("StartTime-ms", kNoOwnerLabel, liveStartText);
    liveTags.PutTextTag("ElapsedTime-ms", kNoOwnerLabel, liveElapsedText);
    liveTags.PutTextTag("ImageNumber", kNoOwnerLabel, liveNumberText);
    nextImageNumber = FollowingImageNumber(nextImageNumber);

    const unsigned char* pixels = liveScratch.data();
    const std::string tags = liveTags.Encode();
    int status = callback->PushImage(this, pixels, liveWidth, liveHeight, liveBytesPerPixel,
                                     tags.c_str(), true);
    // A host that deletes the camera from its push cuts the link: it is not called again.
    if (status == kHostQueueFull && !endOnQueueOverflow && Host() != nullptr) {
        callback->ClearImageQueue(this);
        if (Host() == nullptr) return status;
        status = callback->PushImage(this, pixels, liveWidth, liveHeight, liveBytesPerPixel,
                                     tags.c_str(), true);
    }
    return status;
}
