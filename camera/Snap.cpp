// Single frames: pixel type, Snap, GetImagePixels, the image geometry and the readout settings.
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "camera/Camera.h"
#include "camera/CameraStatus.h"
#include "camera/SequenceThread.h"

namespace {

// The pixel types and the driver's preview pixel formats they need.
constexpr const char* kMonochromePixelType = "8bit_MONO";
constexpr const char* kColourPixelType = "32bit_BGR";
constexpr int32_t kMonochromePixelFormat = 1;
constexpr int32_t kColourPixelFormat = 8;

// A readout time above 0 as a span whose whole seconds fit the 32-bit field.
DeviceTime ReadoutSpan(double readoutUs) {
    constexpr double kLimitUs = static_cast<double>(std::numeric_limits<int32_t>::max()) * 1e6;
    if (readoutUs > kLimitUs) readoutUs = kLimitUs;
    return DeviceTime::FromMicroseconds(readoutUs);
}

// The snap delay as a span. Formed from whole seconds and the remaining milliseconds, so that
// no delay overflows; every negative delay is earlier than any elapsed time.
DeviceTime SnapDelaySpan(int32_t delayMs) {
    if (delayMs < 0) return DeviceTime{-1, 0};
    return DeviceTime::Normalized(delayMs / 1000, (delayMs % 1000) * 1000);
}

// The real time a wait of `span` on the host's clock may take at most: twice the span and one
// second more, generous for any clock that runs, short for one that stands still or runs back.
std::chrono::steady_clock::duration WaitDeadline(const DeviceTime& span) {
    int64_t spanUs = static_cast<int64_t>(span.sec) * 1000000 + span.usec;
    if (spanUs < 0) spanUs = 0;
    return std::chrono::microseconds(2 * spanUs) + std::chrono::seconds(1);
}

// Whether a readout time or snap delay in milliseconds can be waited for: a finite value of at
// most the longest wait. Negative values mean no wait.
bool IsWaitableMs(double ms) { return std::isfinite(ms) && ms <= Camera::kLongestWaitMs; }

}  // namespace

// Step of Initialize: the driver's pixel format and "PixelType", from `monochrome`.
int Camera::CreatePixelTypeProperty() {
    const int32_t pixelFormat = monochrome ? kMonochromePixelFormat : kColourPixelFormat;
    if (!SetPreviewPixelFormat(driverHandle, pixelFormat)) return kFailedToSetPixelFormat;
    return DefineProperty(kPixelTypeProperty, monochrome ? kMonochromePixelType : kColourPixelType,
                          dev::String, true);
}

// Step of Initialize: "ReadoutTime" and "SnapDelay (msec)".
int Camera::CreateReadoutProperties() {
    if (int status = DefineFloatProperty(kReadoutTimeProperty, 0, false,
                                         ActionFor(this, &Camera::ReadoutTimeHandler))) {
        return status;
    }
    return DefineIntegerProperty(kSnapDelayProperty, snapDelayMs, false,
                                 ActionFor(this, &Camera::SnapDelayHandler));
}

// Host thread. The settings are read and the frame is taken under the device lock and imageLock;
// the host's clock is read and the snap delay is waited for without any lock, so that neither
// the host nor a long delay keeps another operation (a stop, a property write, a Shutdown)
// waiting. A camera shut down meanwhile takes no frame.
int Camera::Snap() {
    const DeviceTime start = ReadCurrentTime();
    int32_t delayMs = 0;
    {
        DeviceGuard guard = LockDevice();
        // Without an open, initialized camera there is nothing to take a frame from.
        if (!initialized || driverHandle == nullptr) return kFailedToSnapshot;
        delayMs = snapDelayMs;
        std::lock_guard<std::mutex> readout(readoutLock);
        readoutStart = start;
    }
    if (WaitForSnapDelay(start, delayMs) == WaitResult::TimedOut) return kFailedToSnapshot;

    DeviceGuard guard = LockDevice();
    std::lock_guard<std::recursive_mutex> lock(imageLock);
    if (!initialized || driverHandle == nullptr) return kFailedToSnapshot;
    const uint32_t n = static_cast<uint32_t>(ImageBufferSize());
    if (snapScratch.size() < n) {
        // A frame too large for the memory left is a failed snapshot, not an exception.
        try {
            snapScratch.resize(n);
        } catch (const std::bad_alloc&) {
            return kFailedToSnapshot;
        }
    }
    uint32_t bytesDelivered = 0;
    uint32_t frameNumber = 0;
    if (!TakeRawSnapshot(driverHandle, snapScratch.data(), n, &bytesDelivered, &frameNumber,
                         kSnapshotTimeoutMs) ||
        !FrameFillsImage(bytesDelivered, n)) {
        return kFailedToSnapshot;
    }
    if (n > 0) std::memcpy(image.Pixels(), snapScratch.data(), n);
    return 0;
}

// Any thread. Polls the host's clock (busy, no sleep) until `elapsed(now - from)` says the wait
// is over; gives up when the real-time deadline for `span` has passed, or, when `stoppable`, as
// soon as a stop of the live run is requested. Without a host there is no clock and no wait.
template <class Done>
Camera::WaitResult Camera::WaitOnHostClock(const DeviceTime& from, const DeviceTime& span,
                                           bool stoppable, Done done) {
    if (Host() == nullptr) return WaitResult::Done;
    const auto deadline = std::chrono::steady_clock::now() + WaitDeadline(span);
    for (;;) {
        if (done(DeviceTime::Difference(ReadCurrentTime(), from))) return WaitResult::Done;
        if (stoppable && sequenceThread->StopRequested()) return WaitResult::Stopped;
        if (std::chrono::steady_clock::now() >= deadline) return WaitResult::TimedOut;
    }
}

// Host thread, without locks: until more than the snap delay has passed since `start`.
Camera::WaitResult Camera::WaitForSnapDelay(const DeviceTime& start, int32_t delayMs) {
    const DeviceTime delay = SnapDelaySpan(delayMs);
    return WaitOnHostClock(start, delay, false,
                           [&](const DeviceTime& elapsed) { return elapsed > delay; });
}

// Any thread, without locks: until the readout time has passed since `from`. A readout time of
// 0 or less never waits and does not read the clock: a host clock that has stepped back within
// the second since `from` gives a negative span, which is below zero and would keep the wait
// going until its deadline.
Camera::WaitResult Camera::WaitForReadout(const DeviceTime& from, bool stoppable) {
    double readoutUs = 0;
    {
        std::lock_guard<std::mutex> readout(readoutLock);
        readoutUs = readoutTimeUs;
    }
    if (!(readoutUs > 0)) return WaitResult::Done;
    const DeviceTime readout = ReadoutSpan(readoutUs);
    return WaitOnHostClock(from, readout, stoppable,
                           [&](const DeviceTime& elapsed) { return !(elapsed < readout); });
}

// Host thread. Waits for the readout, counted from the start of the latest Snap, without any
// lock, then takes the device lock and imageLock for the pointer. A readout wait that passes its
// deadline still returns the pixels.
const unsigned char* Camera::GetImagePixels() {
    DeviceTime from;
    {
        std::lock_guard<std::mutex> readout(readoutLock);
        from = readoutStart;
    }
    WaitForReadout(from, /*stoppable=*/false);
    DeviceGuard guard = LockDevice();
    std::lock_guard<std::recursive_mutex> lock(imageLock);
    return image.Pixels();
}

// The geometry: host thread, under the device lock (every resize holds it as well).
unsigned Camera::ComponentCount() {
    DeviceGuard guard = LockDevice();
    return bytesPerPixel;
}

int Camera::ImageBufferSize() {
    DeviceGuard guard = LockDevice();
    return static_cast<int>(ImageWidth() * ImageHeight() * ImageBytesPerPixel());
}

unsigned Camera::ImageWidth() {
    DeviceGuard guard = LockDevice();
    return image.Width();
}
unsigned Camera::ImageHeight() {
    DeviceGuard guard = LockDevice();
    return image.Height();
}
unsigned Camera::ImageBytesPerPixel() {
    DeviceGuard guard = LockDevice();
    return image.BytesPerPixel();
}
unsigned Camera::ImageBitDepth() { return bitDepth; }

int Camera::ApplyPixelType() {
    char text[kHostTextCapacity] = {};
    if (int status = ReadPropertyText(kPixelTypeProperty, text)) return status;
    if (std::strcmp(text, kMonochromePixelType) == 0) {
        bytesPerPixel = 1;
    } else if (std::strcmp(text, kColourPixelType) == 0) {
        bytesPerPixel = 4;
    }
    const uint32_t factor = FrameDivisor();
    ResizeImage(sensorWidth / factor, sensorHeight / factor, bytesPerPixel);
    return 0;
}

void Camera::ResizeImage(unsigned width, unsigned height, unsigned bytes) {
    std::lock_guard<std::recursive_mutex> lock(imageLock);
    image.Resize(width, height, bytes);
}

void Camera::ResizeImageClearing(unsigned width, unsigned height) {
    std::lock_guard<std::recursive_mutex> lock(imageLock);
    image.Resize(width, height);
}

// The readout settings have a lock of their own, never imageLock: a waiting Snap holds that for
// as long as it waits, and the sequence thread reads them for every live frame.
int Camera::ReadoutTimeHandler(dev::PropertyBase* property, dev::ActionKind kind) {
    if (kind == dev::BeforeRead) {
        std::lock_guard<std::mutex> lock(readoutLock);
        property->AssignReal(readoutTimeUs / 1000);
    } else if (kind == dev::AfterWrite) {
        double readoutMs = 0;
        property->ReadReal(readoutMs);
        if (!IsWaitableMs(readoutMs)) return kInvalidPropertyValue;
        std::lock_guard<std::mutex> lock(readoutLock);
        readoutTimeUs = readoutMs * 1000;
    }
    return 0;
}

int Camera::SnapDelayHandler(dev::PropertyBase* property, dev::ActionKind kind) {
    if (kind == dev::BeforeRead) {
        property->AssignInteger(snapDelayMs);
    } else if (kind == dev::AfterWrite) {
        int32_t delayMs = 0;
        property->ReadInteger(delayMs);
        if (!IsWaitableMs(delayMs)) return kInvalidPropertyValue;
        snapDelayMs = delayMs;
    }
    return 0;
}
