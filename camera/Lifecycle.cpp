// Camera lifecycle: construction, status texts, Initialize, Shutdown, destruction and CopyName.
#include <cstring>

#include "camera/Camera.h"
#include "camera/CameraStatus.h"
#include "camera/SequenceThread.h"
#include "camera/StartGate.h"

namespace {

struct StatusText {
    int code;
    const char* text;
};

constexpr StatusText kStatusTexts[] = {
    {kFailedToOpen, "Failed to open."},
    {kFailedToGetPreviewDataSize, "Failed to get the preview data size."},
    {kFailedToSetPixelFormat, "Failed to set the pixel format."},
    {kFailedToSetTargetBrightness, "Failed to set the target brightness."},
    {kFailedToGetGainRange, "Failed to get the auto gain control range."},
    {kFailedToSetAlcMode, "Failed to set the ALC-mode."},
    {kFailedToGetAlcMode, "Failed to get the ALC-mode."},
    {kFailedToSetShutterGain, "Failed to set the shutter gain value."},
    {kFailedToGetShutterGain, "Failed to get the shutter gain value."},
    {kFailedToGetExposure, "Failed to get the exposure time."},
    {kFailedToSetExposure, "Failed to set the exposure time."},
    {kFailedToGetClockMode, "Failed to get the clock mode."},
    {kFailedToSetClockMode, "Failed to set the clock mode."},
    {kFailedToGetFps, "Failed to get the FPS."},
    {kFailedToStartTransfer, "Failed to transfer the start of the image data."},
    {kFailedToStopTransfer, "Failed to transfer the stop of the image data."},
    {kFailedToSnapshot, "Failed to snapshot."},
    {kLiveStoppedUnknownError, "Live has been stopped with an unknown error."},
    {kFailedToGetProductName, "Failed to get the product name."},
    {kFailedToSetBinningScanMode, "Failed to set binning scan mode."},
    {kFailedToGetBinningScanMode, "Failed to get binning scan mode."},
    {kFailedToSetWhiteBalanceMode, "Failed to set white balance mode."},
    {kFailedToGetWhiteBalanceMode, "Failed to get white balance mode."},
    {kFailedToSetWhiteBalanceGain, "Failed to set white balance gain."},
    {kFailedToGetWhiteBalanceGain, "Failed to get white balance gain."},
    {kFailedToGetColorArray, "Failed to get color array."},
    {kFailedToSetRoi, "Failed to set ROI."},
    {kFailedToGetRoiCount, "Failed to get ROI count."},
    {kNotInCurrentAlcMode, "It can not be set in the current ALC mode."},
    {kNotInCurrentWhiteBalanceMode, "It can not be set in the current White Balance mode."},
};

// The driver's colour-array code of a monochrome sensor.
constexpr uint16_t kMonochromeColorArray = 1;

}  // namespace

Camera::Camera() : startGate(std::make_shared<StartGate>()) {
    bytesPerPixel = 1;
    RegisterStatusTexts();
    sequenceThread = std::make_unique<SequenceThread>(this);
    DefineProperty(kNameProperty, kDeviceName, dev::String, true);
    DefineProperty(kDescriptionProperty, kDeviceDescription, dev::String, true);
}

// The run is stopped and its thread joined before anything it uses goes away; a connection
// the host left open is closed after that. A camera without a connection has no transfer to
// stop, so the driver is not asked to. A start whose host is still preparing is not waited for:
// it finds the gate closed and leaves the camera alone.
Camera::~Camera() {
    startGate->Close();
    if (driverHandle != nullptr) StopSequence();
    EndLiveThread();
    CloseDriver();
    sequenceThread.reset();
}

void Camera::EndForHost(dev::Camera& device, void (*destroy)(void*), void* context) {
    Camera& camera = static_cast<Camera&>(device);
    if (!camera.sequenceThread->DestroyOwnerAfterLoop(destroy, context)) {
        destroy(context);
        return;
    }
    camera.startGate->Shut();
    camera.AttachHost(nullptr);
    camera.sequenceThread->RequestStop();
}

void Camera::RegisterStatusTexts() {
    for (const StatusText& entry : kStatusTexts) RegisterErrorText(entry.code, entry.text);
}

std::unique_ptr<dev::ActionFunctor> Camera::ActionFor(Camera* camera, Handler handler) {
    return std::make_unique<dev::Action<Camera>>(camera, handler);
}

// Host thread; under the device lock. Opens the camera, reads its capabilities and sensor size
// and has each feature create its properties, in this order; nothing is undone on a failure.
int Camera::Initialize() {
    DeviceGuard guard = LockDevice();
    if (initialized) return 0;

    // A connection left open by an earlier attempt that failed would otherwise be lost.
    if (driverHandle != nullptr) {
        guard.unlock();
        guard = LockWithoutLiveRun();
        if (initialized) return 0;
        CloseDriver();
    }
    driverHandle = OpenCamera(0);
    if (driverHandle == nullptr) return kFailedToOpen;
    if (!GetProductName(driverHandle, productName, sizeof productName)) {
        return kFailedToGetProductName;
    }
    productName[sizeof productName - 1] = '\0';
    if (int status = DefineProperty(kProductNameProperty, productName, dev::String, true)) {
        return status;
    }

    uint32_t roiCount = 0;
    if (!GetRoiCount(driverHandle, &roiCount)) return kFailedToGetRoiCount;
    roiSupported = roiCount != 1;
    uint16_t colorArray = 0;
    if (!GetColorArray(driverHandle, &colorArray)) return kFailedToGetColorArray;
    monochrome = colorArray == kMonochromeColorArray;
    if (int status = CreatePixelTypeProperty()) return status;

    uint32_t unusedBytes = 0;
    uint32_t unusedPitch = 0;
    if (!GetPreviewDataSize(driverHandle, &unusedBytes, &sensorWidth, &sensorHeight,
                            &unusedPitch)) {
        return kFailedToGetPreviewDataSize;
    }
    ResizeImageClearing(sensorWidth / binning, sensorHeight / binning);

    if (int status = CreateRegionProperties()) return status;
    if (int status = CreateLightControlProperties()) return status;
    if (int status = CreateExposureProperties()) return status;
    if (!monochrome) {
        if (int status = CreateWhiteBalanceProperties()) return status;
    }
    if (int status = CreateReadoutProperties()) return status;
    if (int status = ApplyPixelType()) return status;

    initialized = true;
    return 0;
}

// Host thread. A running live acquisition uses the connection, so it ends before the connection
// closes; a Snap or property call on another thread finishes first (device lock).
int Camera::Shutdown() {
    DeviceGuard guard = LockWithoutLiveRun();
    CloseDriver();
    initialized = false;
    return 0;
}

Camera::DeviceGuard Camera::LockWithoutLiveRun() {
    for (;;) {
        StopLiveAcquisition();
        DeviceGuard guard = LockDevice();
        // A host thread may have launched a run in the meantime; then it is stopped again. A
        // start whose host is still preparing finds the stop recorded, or the camera shut down.
        if (!sequenceThread->LoopActive() || sequenceThread->IsLatestThread()) return guard;
    }
}

// Stops a run in progress and waits for its thread, without the device lock.
void Camera::StopLiveAcquisition() {
    if (IsSequenceRunning()) StopSequence();
    sequenceThread->RequestStop();
    sequenceThread->WaitForRunEnd();
}

// Whatever the driver answered to the stop: the run ends and every thread is waited for.
void Camera::EndLiveThread() {
    sequenceThread->RequestStop();
    sequenceThread->Join();
}

// Closes the connection once: a camera never opened, or already closed, has no handle.
void Camera::CloseDriver() {
    if (driverHandle == nullptr) return;
    CloseCamera(driverHandle);
    driverHandle = nullptr;
}

// Any thread.
void Camera::CopyName(char* name) {
    if (name == nullptr) return;
    std::strncpy(name, kDeviceName, kHostTextCapacity - 1);
}
