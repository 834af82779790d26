// Live acquisition: starting and stopping runs, taking each live frame and handing it to the host.
#include <charconv>
#include <cstring>

#include "camera/Camera.h"
#include "camera/CameraStatus.h"
#include "camera/SequenceThread.h"

namespace {

// A region or binning change between sizing a frame and copying it makes the frame useless;
// it is taken again, a few times at most.
constexpr int kFrameAttempts = 4;
// Status of a delivery with no host to deliver to ("Unknown error in the device").
constexpr int kNoHostToDeliverTo = 1;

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
// notice). The start is claimed first, so that of two callers at once one gets 30; the host is
// asked to prepare without the device lock held, the rest runs under it. Nothing here waits for
// an earlier run's thread.
int Camera::StartSequence(int count, double intervalMs, bool endOnOverflow) {
    if (!sequenceThread->ClaimStart()) return kCameraBusy;
    if (HostCallback* callback = Host()) {
        if (int status = callback->PrepareForAcquisition(this)) {
            sequenceThread->AbandonStart();
            return status;
        }
    }
    DeviceGuard guard = LockDevice();
    sequenceStartTime = ReadCurrentTime();
    nextImageNumber = 0;
    if (!StartTransfer(driverHandle)) {
        sequenceThread->AbandonStart();
        return kFailedToStartTransfer;
    }
    endOnQueueOverflow = endOnOverflow;

    if (int status = sequenceThread->StartRun(count, intervalMs)) {
        // No thread, no run: the transfer started for it is stopped again.
        StopTransfer(driverHandle);
        return status;
    }
    return 0;
}

// Host thread, or a host callback on the sequence thread (then it returns at once and the loop
// ends after the current frame). Takes the device lock for the driver and the stop request, and
// waits for the run's thread without it.
int Camera::StopSequence() {
    {
        DeviceGuard guard = LockDevice();
        if (!StopTransfer(driverHandle)) return kFailedToStopTransfer;
        if (!sequenceThread->RequestStopIfActive()) return 0;
    }
    sequenceThread->WaitForRunEnd();
    return 0;
}

// Any thread; takes no device lock.
bool Camera::IsSequenceRunning() { return !sequenceThread->StopRequested(); }

// Sequence thread only; takes imageLock for the geometry and the copy, never the device lock.
int Camera::RunSequenceStep() {
    for (int attempt = 0; attempt < kFrameAttempts; ++attempt) {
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
                             kSnapshotTimeoutMs)) {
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
        // The readout wait of a live frame; a stop request ends it at once.
        if (WaitForReadout(/*stoppable=*/true) == WaitResult::TimedOut) return kFailedToSnapshot;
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
    if (status == kHostQueueFull && !endOnQueueOverflow) {
        callback->ClearImageQueue(this);
        status = callback->PushImage(this, pixels, liveWidth, liveHeight, liveBytesPerPixel,
                                     tags.c_str(), true);
    }
    return status;
}
