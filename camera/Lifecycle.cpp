// Camera lifecycle: construction, status texts, Initialize, Shutdown, destruction and CopyName.
#include <cstdio>
#include <cstring>
#include <iterator>

#include "camera/Camera.h"
#include "camera/CameraStatus.h"
#include "camera/SequenceThread.h"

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

constexpr const char* kDeviceName = "BRCam";
constexpr const char* kDeviceDescription = "BRENLO Camera Device Adapter";
constexpr int32_t kMonochromeColorArray = 1;
constexpr int32_t kMonochromePixelFormat = 1;
constexpr int32_t kColourPixelFormat = 8;
constexpr uint8_t kTargetBrightness = 128;
constexpr double kRoiMinExposureMs = 0.032;
constexpr double kReferenceClockMinExposureMs = 0.000027;
constexpr int32_t kWhiteBalanceGainLow = 128;
constexpr int32_t kWhiteBalanceGainHigh = 640;

}  // namespace

Camera::Camera() {
    bytesPerPixel = 1;
    RegisterStatusTexts();
    sequenceThread = std::make_unique<SequenceThread>(this);
    DefineProperty("Name", kDeviceName, dev::String, true);
    DefineProperty("Description", kDeviceDescription, dev::String, true);
}

// The run is stopped and its thread joined before anything it uses goes away; a connection
// the host left open is closed after that. A camera without a connection has no transfer to
// stop, so the driver is not asked to.
Camera::~Camera() {
    if (driverHandle != nullptr) StopSequence();
    EndLiveThread();
    CloseDriver();
    sequenceThread.reset();
}

void Camera::RegisterStatusTexts() {
    for (const StatusText& entry : kStatusTexts) RegisterErrorText(entry.code, entry.text);
}

std::unique_ptr<dev::ActionFunctor> Camera::ActionFor(Camera* camera, Handler handler) {
    return std::make_unique<dev::Action<Camera>>(camera, handler);
}

std::string Camera::FrameRateText(float fps) {
    char text[256] = {};
    std::snprintf(text, sizeof text, "%.*f", 2, static_cast<double>(fps));
    return text;
}

// Host thread; under the device lock.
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
    if (int status = DefineProperty("ProductName", productName, dev::String, true)) return status;

    uint32_t roiCount = 0;
    if (!GetRoiCount(driverHandle, &roiCount)) return kFailedToGetRoiCount;
    roiSupported = roiCount != 1;

    uint16_t colorArray = 0;
    if (!GetColorArray(driverHandle, &colorArray)) return kFailedToGetColorArray;
    monochrome = colorArray == kMonochromeColorArray;

    int32_t pixelFormat = monochrome ? kMonochromePixelFormat : kColourPixelFormat;
    if (!SetPreviewPixelFormat(driverHandle, pixelFormat)) return kFailedToSetPixelFormat;
    const char* pixelType = monochrome ? "8bit_MONO" : "32bit_BGR";
    if (int status = DefineProperty("PixelType", pixelType, dev::String, true)) return status;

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

int Camera::CreateRegionProperties() {
    if (int status = DefineIntegerProperty("ImageDeviceSize_H(pixel)",
                                           static_cast<int32_t>(sensorWidth), true)) {
        return status;
    }
    if (int status = DefineIntegerProperty("ImageDeviceSize_V(pixel)",
                                           static_cast<int32_t>(sensorHeight), true)) {
        return status;
    }
    if (int status = DefineIntegerProperty("Binning", static_cast<int32_t>(binning), false,
                                           ActionFor(this, &Camera::BinningHandler))) {
        return status;
    }
    std::vector<std::string> factors = {"1"};
    if (monochrome || roiSupported) factors.push_back("2");
    return ReplaceAllowedValues("Binning", factors);
}

int Camera::CreateLightControlProperties() {
    if (!SetTargetBrightness(driverHandle, kTargetBrightness, 0, 0)) {
        return kFailedToSetTargetBrightness;
    }
    if (int status = DefineProperty("ALC_Mode", alcModeText, dev::String, false,
                                    ActionFor(this, &Camera::AlcModeHandler))) {
        return status;
    }
    if (int status = ReplaceAllowedValues(
            "ALC_Mode",
            std::vector<std::string>(std::begin(kAlcModeTexts), std::end(kAlcModeTexts)))) {
        return status;
    }
    if (!GetGainControlRange(driverHandle, &gainRangeLow, &gainRangeHigh)) {
        return kFailedToGetGainRange;
    }
    if (int status = DefineIntegerProperty("ShutterGain", 0, false,
                                           ActionFor(this, &Camera::ShutterGainHandler))) {
        return status;
    }
    RestrictPropertyRange("ShutterGain", gainRangeLow, gainRangeHigh);
    return 0;
}

int Camera::CreateExposureProperties() {
    if (!roiSupported) {
        if (int status = DefineProperty("ClockSpeed", kClockSpeedTexts[0], dev::String, false,
                                        ActionFor(this, &Camera::ClockSpeedHandler))) {
            return status;
        }
        if (int status = ReplaceAllowedValues(
                "ClockSpeed", std::vector<std::string>(std::begin(kClockSpeedTexts),
                                                       std::end(kClockSpeedTexts)))) {
            return status;
        }
    }

    if (!GetOutputFps(driverHandle, &outputFps)) return kFailedToGetFps;
    std::string fpsText = FrameRateText(outputFps);
    if (int status = DefineProperty("FPS", fpsText, dev::String, false)) return status;
    AppendAllowedValue("FPS", fpsText);

    if (!GetMaxExposureClock(driverHandle, &maxExposureClock)) return kFailedToGetExposure;
    float seconds = 0;
    if (!ExposureClockToTime(driverHandle, maxExposureClock, &seconds)) {
        return kFailedToGetExposure;
    }
    maxExposureMs = static_cast<double>(seconds) * 1000.0;

    if (roiSupported) {
        minExposureMs = kRoiMinExposureMs;
    } else if (clockSpeedText == kClockSpeedTexts[0]) {
        minExposureMs = kReferenceClockMinExposureMs;
    } else if (clockSpeedText == kClockSpeedTexts[1] || clockSpeedText == kClockSpeedTexts[2]) {
        minExposureMs = 0;
    }

    if (int status = DefineFloatProperty("Exposure (msec)", maxExposureMs, false,
                                         ActionFor(this, &Camera::ExposureHandler))) {
        return status;
    }
    RestrictPropertyRange("Exposure (msec)", minExposureMs, maxExposureMs);
    return 0;
}

int Camera::CreateWhiteBalanceProperties() {
    if (int status = DefineProperty("WhiteBalance_Mode", whiteBalanceModeText, dev::String, false,
                                    ActionFor(this, &Camera::WhiteBalanceModeHandler))) {
        return status;
    }
    if (int status =
            ReplaceAllowedValues("WhiteBalance_Mode", {"Off", "Auto", "Manual", "OneShot"})) {
        return status;
    }
    if (!GetWhiteBalanceGain(driverHandle, &wbGainR, &wbGainGr, &wbGainGb, &wbGainB)) {
        return kFailedToGetWhiteBalanceGain;
    }
    struct Gain {
        const char* name;
        uint16_t value;
        Handler handler;
    };
    const Gain gains[] = {
        {"WhiteBalance_GainR", wbGainR, &Camera::WhiteBalanceGainRHandler},
        {"WhiteBalance_GainGr", wbGainGr, &Camera::WhiteBalanceGainGrHandler},
        {"WhiteBalance_GainGb", wbGainGb, &Camera::WhiteBalanceGainGbHandler},
        {"WhiteBalance_GainB", wbGainB, &Camera::WhiteBalanceGainBHandler},
    };
    for (const Gain& gain : gains) {
        if (int status = DefineIntegerProperty(gain.name, gain.value, false,
                                               ActionFor(this, gain.handler))) {
            return status;
        }
        RestrictPropertyRange(gain.name, kWhiteBalanceGainLow, kWhiteBalanceGainHigh);
    }
    return 0;
}

int Camera::CreateReadoutProperties() {
    if (int status = DefineFloatProperty("ReadoutTime", 0, false,
                                         ActionFor(this, &Camera::ReadoutTimeHandler))) {
        return status;
    }
    return DefineIntegerProperty("SnapDelay (msec)", snapDelayMs, false,
                                 ActionFor(this, &Camera::SnapDelayHandler));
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
        // A host thread may have started a run in the meantime; then it is stopped again.
        if (!sequenceThread->Busy() || sequenceThread->IsLatestThread()) return guard;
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

void Camera::CopyName(char* name) {
    if (name == nullptr) return;
    std::strncpy(name, kDeviceName, kHostTextCapacity - 1);
}
