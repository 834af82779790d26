// Exposure, clock speed and frame rate: "Exposure (msec)", "ClockSpeed" and "FPS".
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <string>

#include "camera/Camera.h"
#include "camera/CameraStatus.h"

namespace {

constexpr const char* kExposureProperty = "Exposure (msec)";
constexpr const char* kFpsProperty = "FPS";

// Lower exposure limits, in milliseconds, after a clock speed has been chosen.
constexpr double kReferenceClockMinExposureMs = 0.000027;
constexpr double kDividedClockMinExposureMs = 0.0;

// The driver takes exposure times as 32-bit floats in seconds; a value beyond that range (or
// not a number) cannot be handed over without its meaning being lost.
bool FitsDriverSeconds(double milliseconds) {
    return std::isfinite(milliseconds) &&
           std::fabs(milliseconds / 1000.0) <= std::numeric_limits<float>::max();
}

}  // namespace

// Host thread. The write runs under the device lock; the host is told without it.
int Camera::SetExposureMs(double requestedMs) {
    // The camera takes the two-decimal text; the host hears the value it asked for. A write the
    // property or the light control refuses is not reported here: the host is told either way.
    WritePropertyText(kExposureProperty, RealToText(requestedMs));
    HostCallback* callback = Host();
    if (callback == nullptr) return 0;  // nobody to tell
    return callback->NotifyExposureChanged(this, requestedMs);
}

double Camera::GetExposureMs() {
    char text[kHostTextCapacity] = {};
    if (ReadPropertyText(kExposureProperty, text) != 0) return 0.0;
    return std::atof(text);
}

int Camera::QueryExposureSequenceable(bool* sequenceable) {
    if (sequenceable != nullptr) *sequenceable = exposureSequenceable;
    return 0;
}

bool Camera::ExposureIsAutomatic() const {
    return alcModeText == kAlcModeTexts[1] || alcModeText == kAlcModeTexts[2];
}

int Camera::ReadExposureFromDriver() {
    if (!::GetExposureClock(driverHandle, &exposureClock)) return kFailedToGetExposure;
    float seconds = 0.0f;
    if (!::ExposureClockToTime(driverHandle, exposureClock, &seconds)) return kFailedToGetExposure;
    float milliseconds = seconds * 1000.0f;  // single precision, as the driver reports it
    exposureMs = milliseconds;
    return 0;
}

int Camera::ExposureHandler(dev::PropertyBase* property, dev::ActionKind kind) {
    if (kind == dev::BeforeRead) {
        if (int status = ReadExposureFromDriver()) return status;
        property->AssignReal(exposureMs);  // outside the limits: the previous value stays
        return 0;
    }
    if (kind == dev::AfterWrite) {
        if (ExposureIsAutomatic()) return kNotInCurrentAlcMode;
        double requestedMs = 0.0;
        property->ReadReal(requestedMs);
        if (!FitsDriverSeconds(requestedMs)) return kInvalidPropertyValue;
        exposureMs = requestedMs;
        float seconds = static_cast<float>(exposureMs / 1000.0);
        if (!::ExposureTimeToClock(driverHandle, seconds, &exposureClock)) {
            return kFailedToSetExposure;
        }
        if (!::SetExposureClock(driverHandle, exposureClock)) return kFailedToSetExposure;
        return 0;
    }
    return 0;
}

int Camera::ClockSpeedHandler(dev::PropertyBase* property, dev::ActionKind kind) {
    if (kind == dev::BeforeRead) {
        uint32_t mode = 0;
        if (!::GetClockMode(driverHandle, &mode, &clockFrequency)) return kFailedToGetClockMode;
        if (mode < std::size(kClockSpeedTexts)) {
            clockSpeedText = kClockSpeedTexts[mode];
        } else {
            // An unknown mode: put the camera back on its reference clock.
            clockSpeedText = kClockSpeedTexts[0];
            if (!::SetClockMode(driverHandle, 0, clockFrequency)) return kFailedToSetClockMode;
        }
        property->AssignText(clockSpeedText);
        return 0;
    }
    if (kind == dev::AfterWrite) {
        property->ReadText(clockSpeedText);
        uint32_t mode = ModeNumberOf(kClockSpeedTexts, clockSpeedText);
        if (!::SetClockMode(driverHandle, mode, clockFrequency)) return kFailedToSetClockMode;
        if (!::GetOutputFps(driverHandle, &outputFps)) return kFailedToGetFps;
        if (dev::Property* fps = FindProperty(kFpsProperty)) {
            // The frame rate's value and its single allowed value move together.
            std::string text = FrameRateText(outputFps);
            DropAllowedValues(kFpsProperty);
            AppendAllowedValue(kFpsProperty, text);
            fps->AssignText(text);
        }
        return RefreshExposureLimits();
    }
    return 0;
}

int Camera::RefreshExposureLimits() {
    if (!::GetMaxExposureClock(driverHandle, &maxExposureClock)) return kFailedToGetExposure;
    float seconds = 0.0f;
    if (!::ExposureClockToTime(driverHandle, maxExposureClock, &seconds)) {
        return kFailedToGetExposure;
    }
    maxExposureMs = static_cast<double>(seconds) * 1000.0;
    if (clockSpeedText == kClockSpeedTexts[0]) {
        minExposureMs = kReferenceClockMinExposureMs;
    } else if (clockSpeedText == kClockSpeedTexts[1] || clockSpeedText == kClockSpeedTexts[2]) {
        minExposureMs = kDividedClockMinExposureMs;
    }
    RestrictPropertyRange(kExposureProperty, minExposureMs, maxExposureMs);  // refusal is logged
    return 0;
}
