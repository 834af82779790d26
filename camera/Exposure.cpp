// Exposure, clock speed and frame rate: "Exposure (msec)", "ClockSpeed" and "FPS".
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "camera/Camera.h"
#include "camera/CameraStatus.h"
#include "camera/ModeTable.h"

namespace {

// The driver's clock modes, by the number the driver takes.
enum class ClockSpeed : uint32_t { Reference = 0, Half = 1, Quarter = 2 };

// Each clock speed's text and the shortest exposure it allows; every rule of the clock speed
// follows from this table.
struct ClockSpeedInfo {
    ClockSpeed mode;
    const char* text;
    double minExposureMs;
};
constexpr ClockSpeedInfo kClockSpeeds[] = {
    {ClockSpeed::Reference, "Reference clock", 0.000027},
    {ClockSpeed::Half, "1/2 clock", 0.0},
    {ClockSpeed::Quarter, "1/4 clock", 0.0},
};
constexpr ClockSpeed kDefaultClockSpeed = ClockSpeed::Reference;

// The shortest exposure of a camera that reads a region of its sensor.
constexpr double kRegionMinExposureMs = 0.032;

// The driver takes exposure times as 32-bit floats in seconds; a value beyond that range (or
// not a number) cannot be handed over without its meaning being lost.
bool FitsDriverSeconds(double milliseconds) {
    return std::isfinite(milliseconds) &&
           std::fabs(milliseconds / 1000.0) <= std::numeric_limits<float>::max();
}

}  // namespace

// Step of Initialize: "ClockSpeed" where the camera has no region capability, "FPS" with its one
// allowed value, and "Exposure (msec)" at the longest exposure, within the limits.
int Camera::CreateExposureProperties() {
    if (!roiSupported) {
        const char* initial = RowWithMode(kClockSpeeds, kDefaultClockSpeed)->text;
        if (int status = DefineProperty(kClockSpeedProperty, initial, dev::String, false,
                                        ActionFor(this, &Camera::ClockSpeedHandler))) {
            return status;
        }
        const std::vector<std::string> texts = TextsOf(kClockSpeeds);
        if (int status = ReplaceAllowedValues(kClockSpeedProperty, texts)) return status;
    }

    if (!GetOutputFps(driverHandle, &outputFps)) return kFailedToGetFps;
    const std::string fpsText = FrameRateText(outputFps);
    if (int status = DefineProperty(kFpsProperty, fpsText, dev::String, false)) return status;
    AppendAllowedValue(kFpsProperty, fpsText);

    if (int status = ReadExposureLimits()) return status;
    if (int status = DefineFloatProperty(kExposureProperty, maxExposureMs, false,
                                         ActionFor(this, &Camera::ExposureHandler))) {
        return status;
    }
    RestrictPropertyRange(kExposureProperty, minExposureMs, maxExposureMs);  // refusal is logged
    return 0;
}

std::string Camera::FrameRateText(float fps) { return dev::FixedText(static_cast<double>(fps), 2); }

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
    return dev::ParseReal(text);
}

int Camera::QueryExposureSequenceable(bool* sequenceable) {
    if (sequenceable != nullptr) *sequenceable = exposureSequenceable;
    return 0;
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
        uint32_t number = 0;
        if (!::GetClockMode(driverHandle, &number, &clockFrequency)) return kFailedToGetClockMode;
        if (const ClockSpeedInfo* speed = RowWithMode(kClockSpeeds, number)) {
            clockSpeedText = speed->text;
        } else {
            // An unknown mode: put the camera back on its reference clock.
            clockSpeedText = RowWithMode(kClockSpeeds, kDefaultClockSpeed)->text;
            if (!::SetClockMode(driverHandle, static_cast<uint32_t>(kDefaultClockSpeed),
                                clockFrequency)) {
                return kFailedToSetClockMode;
            }
        }
        property->AssignText(clockSpeedText);
        return 0;
    }
    if (kind == dev::AfterWrite) {
        property->ReadText(clockSpeedText);
        // The allowed values admit no other text; a text outside the table gives mode 0.
        const ClockSpeedInfo* speed = RowWithText(kClockSpeeds, clockSpeedText);
        const ClockSpeed chosen = speed != nullptr ? speed->mode : kDefaultClockSpeed;
        if (!::SetClockMode(driverHandle, static_cast<uint32_t>(chosen), clockFrequency)) {
            return kFailedToSetClockMode;
        }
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

int Camera::ReadExposureLimits() {
    if (!::GetMaxExposureClock(driverHandle, &maxExposureClock)) return kFailedToGetExposure;
    float seconds = 0.0f;
    if (!::ExposureClockToTime(driverHandle, maxExposureClock, &seconds)) {
        return kFailedToGetExposure;
    }
    maxExposureMs = static_cast<double>(seconds) * 1000.0;
    if (roiSupported) {
        minExposureMs = kRegionMinExposureMs;
    } else if (const ClockSpeedInfo* speed = RowWithText(kClockSpeeds, clockSpeedText)) {
        minExposureMs = speed->minExposureMs;
    }
    return 0;
}

int Camera::RefreshExposureLimits() {
    if (int status = ReadExposureLimits()) return status;
    RestrictPropertyRange(kExposureProperty, minExposureMs, maxExposureMs);  // refusal is logged
    return 0;
}
