// Live acquisition: starting and stopping runs, taking each live frame and handing it to the host.
#include <charconv>
#include <cstring>

#include "camera/Camera.h"
#include "camera/CameraStatus.h"
#include "camera/SequenceThread.h"

namespace {

constexpr uint32_t kSnapshotTimeoutMs = 1000;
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

int Camera::StartSequence(int count, double intervalMs, bool endOnOverflow) {
    // The thread of an ending run cannot start the next one: it would have to wait for itself.
    if (IsSequenceRunning() || sequenceThread->OnSequenceThread()) return kCameraBusyAcquiring;
    // The fields below are shared with the previous run's thread, which must be gone first.
    sequenceThread->WaitUntilEnded();

    if (HostCallback* callback = Host()) {
        if (int status = callback->PrepareForAcquisition(this)) return status;
    }
    sequenceStartTime = ReadCurrentTime();
    nextImageNumber = 0;
    if (!StartTransfer(driverHandle)) return kFailedToStartTransfer;
    endOnQueueOverflow = endOnOverflow;

    if (int status = sequenceThread->StartRun(count, intervalMs)) {
        // No thread, no run: the transfer started for it is stopped again.
        StopTransfer(driverHandle);
        return status;
    }
    return 0;
}

int Camera::StopSequence() {
    if (!StopTransfer(driverHandle)) return kFailedToStopTransfer;
    if (sequenceThread->StopRequested()) return 0;
    sequenceThread->RequestStop();
    // On the sequence thread itself (a host callback stopping the run) this returns at once;
    // the loop ends after the current frame.
    sequenceThread->WaitUntilEnded();
    return 0;
}

bool Camera::IsSequenceRunning() { return !sequenceThread->StopRequested(); }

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

        // Held through the delivery, so that the host gets exactly the frame copied here.
        std::lock_guard<std::recursive_mutex> lock(imageLock);
        if (image.Width() != width || image.Height() != height || image.BytesPerPixel() != bytes) {
            continue;
        }
        if (n > 0) std::memcpy(image.Pixels(), liveScratch.data(), n);
        return DeliverImage() == 0 ? 0 : kLiveStoppedUnknownError;
    }
    return kFailedToSnapshot;
}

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
    ++nextImageNumber;

    std::lock_guard<std::recursive_mutex> lock(imageLock);
    const unsigned char* pixels = GetImagePixels();
    const unsigned width = ImageWidth();
    const unsigned height = ImageHeight();
    const unsigned bytes = ImageBytesPerPixel();
    int status =
        callback->PushImage(this, pixels, width, height, bytes, liveTags.Encode().c_str(), true);
    if (status == kHostQueueFull && !endOnQueueOverflow) {
        callback->ClearImageQueue(this);
        status = callback->PushImage(this, pixels, width, height, bytes, liveTags.Encode().c_str(),
                                     true);
    }
    return status;
}
