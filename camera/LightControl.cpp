// Automatic light control and shutter gain: "ALC_Mode" and "ShutterGain".
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>

#include "camera/Camera.h"
#include "camera/CameraStatus.h"

namespace {

constexpr const char* kShutterGainProperty = "ShutterGain";
constexpr const char* kExposureProperty = "Exposure (msec)";

// After a mode change the values the mode leaves to the host are read back from the camera.
bool GainIsManual(const std::string& mode) {
    return mode == Camera::kAlcModeTexts[0] || mode == Camera::kAlcModeTexts[2];
}
bool ShutterIsManual(const std::string& mode) {
    return mode == Camera::kAlcModeTexts[0] || mode == Camera::kAlcModeTexts[3];
}

}  // namespace

bool Camera::GainIsAutomatic() const {
    return alcModeText == kAlcModeTexts[1] || alcModeText == kAlcModeTexts[3];
}

int Camera::AlcModeHandler(dev::PropertyBase* property, dev::ActionKind kind) {
    if (kind == dev::BeforeRead) {
        uint8_t mode = 0;
        if (!::GetAlcMode(driverHandle, &mode)) return kFailedToGetAlcMode;
        if (mode < std::size(kAlcModeTexts)) {
            alcModeText = kAlcModeTexts[mode];
        } else {
            // An unknown mode: put the camera back to fixed shutter and manual gain.
            if (!::SetAlcMode(driverHandle, 0)) return kFailedToSetAlcMode;
            alcModeText = kAlcModeTexts[0];
        }
        property->AssignText(alcModeText);
        return 0;
    }
    if (kind == dev::AfterWrite) {
        property->ReadText(alcModeText);
        uint8_t mode = static_cast<uint8_t>(ModeNumberOf(kAlcModeTexts, alcModeText));
        if (!::SetAlcMode(driverHandle, mode)) return kFailedToSetAlcMode;

        // What has just become manual is re-read and written back through its property, so
        // the property, the member and the driver agree again.
        if (GainIsManual(alcModeText)) {
            if (!::GetShutterGain(driverHandle, &shutterGain)) return kFailedToGetShutterGain;
            WritePropertyText(kShutterGainProperty, IntegerToText(shutterGain));
        }
        if (ShutterIsManual(alcModeText)) {
            if (int status = ReadExposureFromDriver()) return status;
            WritePropertyText(kExposureProperty, RealToText(exposureMs));
        }
        return 0;
    }
    return 0;
}

int Camera::ShutterGainHandler(dev::PropertyBase* property, dev::ActionKind kind) {
    if (kind == dev::BeforeRead) {
        if (!::GetShutterGain(driverHandle, &shutterGain)) return kFailedToGetShutterGain;
        property->AssignInteger(shutterGain);  // outside the limits: the previous value stays
        return 0;
    }
    if (kind == dev::AfterWrite) {
        if (GainIsAutomatic()) return kNotInCurrentAlcMode;
        int32_t gain = 0;
        property->ReadInteger(gain);
        // Without limits (a range with equal ends) any integer gets here; the driver takes
        // 16 bits, and a cut-down gain would be a different gain than the one asked for.
        if (gain < 0 || gain > std::numeric_limits<uint16_t>::max()) {
            return kInvalidPropertyValue;
        }
        shutterGain = static_cast<uint16_t>(gain);
        if (!::SetShutterGain(driverHandle, shutterGain)) return kFailedToSetShutterGain;
        return 0;
    }
    return 0;
}
