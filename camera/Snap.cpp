// Single frames: pixel type, Snap, GetImagePixels, the image geometry and the readout settings.
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "camera/Camera.h"
#include "camera/CameraStatus.h"

namespace {

constexpr uint32_t kSnapshotTimeoutMs = 1000;

// The readout time as a span whose whole seconds fit the 32-bit field; a value that is not a
// number gives no wait.
DeviceTime ReadoutSpan(double readoutUs) {
    constexpr double kLimitUs = static_cast<double>(std::numeric_limits<int32_t>::max()) * 1e6;
    if (std::isnan(readoutUs)) return DeviceTime{};
    if (readoutUs > kLimitUs) readoutUs = kLimitUs;
    if (readoutUs < -kLimitUs) readoutUs = -kLimitUs;
    return DeviceTime::FromMicroseconds(readoutUs);
}

// The snap delay as a span. Formed from whole seconds and the remaining milliseconds, so that
// no delay overflows; every negative delay is earlier than any elapsed time.
DeviceTime SnapDelaySpan(int32_t delayMs) {
    if (delayMs < 0) return DeviceTime{-1, 0};
    return DeviceTime::Normalized(delayMs / 1000, (delayMs % 1000) * 1000);
}

}  // namespace

int Camera::Snap() {
    std::lock_guard<std::recursive_mutex> lock(imageLock);
    // Without an open, initialized camera there is nothing to take a frame from.
    if (!initialized || driverHandle == nullptr) return kFailedToSnapshot;

    DeviceTime start = ReadCurrentTime();
    readoutStart = start;
    WaitForSnapDelay(start);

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
                         kSnapshotTimeoutMs)) {
        return kFailedToSnapshot;
    }
    if (n > 0) std::memcpy(image.Pixels(), snapScratch.data(), n);
    return 0;
}

// Without a host there is no clock to wait on, so there is no wait.
bool Camera::HostClockAvailable() { return Host() != nullptr; }

// Polls the host's clock until more than the snap delay has passed since `start`.
void Camera::WaitForSnapDelay(const DeviceTime& start) {
    if (!HostClockAvailable()) return;
    const DeviceTime delay = SnapDelaySpan(snapDelayMs);
    while (!(DeviceTime::Difference(ReadCurrentTime(), start) > delay)) {
    }
}

// Polls the host's clock until the readout time has passed since the latest Snap began.
void Camera::WaitForReadout() {
    if (!HostClockAvailable()) return;
    const DeviceTime readout = ReadoutSpan(ReadoutTimeUs());
    while (DeviceTime::Difference(ReadCurrentTime(), readoutStart) < readout) {
    }
}

const unsigned char* Camera::GetImagePixels() {
    std::lock_guard<std::recursive_mutex> lock(imageLock);
    WaitForReadout();
    return image.Pixels();
}

unsigned Camera::ComponentCount() { return bytesPerPixel; }

int Camera::ImageBufferSize() {
    return static_cast<int>(ImageWidth() * ImageHeight() * ImageBytesPerPixel());
}

unsigned Camera::ImageWidth() { return image.Width(); }
unsigned Camera::ImageHeight() { return image.Height(); }
unsigned Camera::ImageBytesPerPixel() { return image.BytesPerPixel(); }
unsigned Camera::ImageBitDepth() { return bitDepth; }

int Camera::ApplyPixelType() {
    char text[kHostTextCapacity] = {};
    if (int status = ReadPropertyText("PixelType", text)) return status;
    if (std::strcmp(text, "8bit_MONO") == 0) {
        bytesPerPixel = 1;
    } else if (std::strcmp(text, "32bit_BGR") == 0) {
        bytesPerPixel = 4;
    }
    const uint32_t factor = binning == 0 ? 1 : binning;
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

// The live thread reads the readout time while the host may write it, hence its own lock; it is
// never imageLock, which a waiting Snap or GetImagePixels holds for as long as it waits.
double Camera::ReadoutTimeUs() {
    std::lock_guard<std::mutex> lock(readoutTimeLock);
    return readoutTimeUs;
}

int Camera::ReadoutTimeHandler(dev::PropertyBase* property, dev::ActionKind kind) {
    if (kind == dev::BeforeRead) {
        property->AssignReal(ReadoutTimeUs() / 1000);
    } else if (kind == dev::AfterWrite) {
        double readoutMs = 0;
        property->ReadReal(readoutMs);
        std::lock_guard<std::mutex> lock(readoutTimeLock);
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
        snapDelayMs = delayMs;
    }
    return 0;
}
