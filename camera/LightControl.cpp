// Automatic light control and shutter gain: "ALC_Mode" and "ShutterGain".
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "camera/Camera.h"
#include "camera/CameraStatus.h"
#include "camera/ModeTable.h"

namespace {

// The driver's light-control modes, by the number the driver takes.
enum class AlcMode : uint8_t {
    FixedShutterManualGain = 0,
    AutoShutterAgc = 1,
    AutoShutterManualGain = 2,
    FixedShutterAgc = 3,
};

// Each mode's text and what it leaves to the camera: with an automatic shutter the host may not
// set the exposure, with automatic gain not the shutter gain. Every rule of the light control
// follows from this table.
struct AlcModeInfo {
    AlcMode mode;
    const char* text;
    bool shutterAutomatic;
    bool gainAutomatic;
};
constexpr AlcModeInfo kAlcModes[] = {
    {AlcMode::FixedShutterManualGain, "Fixed Shutter/Manual Gain", false, false},
    {AlcMode::AutoShutterAgc, "Auto Shutter/AGC", true, true},
    {AlcMode::AutoShutterManualGain, "Auto Shutter/Manual Gain", true, false},
    {AlcMode::FixedShutterAgc, "Fixed Shutter/AGC", false, true},
};

constexpr AlcMode kDefaultAlcMode = AlcMode::FixedShutterManualGain;
// The target brightness the automatic modes aim for.
constexpr uint8_t kTargetBrightness = 128;

}  // namespace

// Step of Initialize: the target brightness, "ALC_Mode" with the table's texts, the gain range
// and "ShutterGain" within it.
int Camera::CreateLightControlProperties() {
    if (!SetTargetBrightness(driverHandle, kTargetBrightness, 0, 0)) {
        return kFailedToSetTargetBrightness;
    }
    if (int status = DefineProperty(kAlcModeProperty, alcModeText, dev::String, false,
                                    ActionFor(this, &Camera::AlcModeHandler))) {
        return status;
    }
    const std::vector<std::string> texts = TextsOf(kAlcModes);
    if (int status = ReplaceAllowedValues(kAlcModeProperty, texts)) return status;
    if (!GetGainControlRange(driverHandle, &gainRangeLow, &gainRangeHigh)) {
        return kFailedToGetGainRange;
    }
    if (int status = DefineIntegerProperty(kShutterGainProperty, 0, false,
                                           ActionFor(this, &Camera::ShutterGainHandler))) {
        return status;
    }
    RestrictPropertyRange(kShutterGainProperty, gainRangeLow, gainRangeHigh);
    return 0;
}

bool Camera::ExposureIsAutomatic() const {
    const AlcModeInfo* mode = RowWithText(kAlcModes, alcModeText);
    return mode != nullptr && mode->shutterAutomatic;
}

bool Camera::GainIsAutomatic() const {
    const AlcModeInfo* mode = RowWithText(kAlcModes, alcModeText);
    return mode != nullptr && mode->gainAutomatic;
}

int Camera::AlcModeHandler(dev::PropertyBase* property, dev::ActionKind kind) {
    if (kind == dev::BeforeRead) {
        uint8_t number = 0;
        if (!::GetAlcMode(driverHandle, &number)) return kFailedToGetAlcMode;
        if (const AlcModeInfo* mode = RowWithMode(kAlcModes, number)) {
            alcModeText = mode->text;
        } else {
            // An unknown mode: put the camera back to fixed shutter and manual gain.
            if (!::SetAlcMode(driverHandle, static_cast<uint8_t>(kDefaultAlcMode))) {
                return kFailedToSetAlcMode;
            }
            alcModeText = RowWithMode(kAlcModes, kDefaultAlcMode)->text;
        }
        property->AssignText(alcModeText);
        return 0;
    }
    if (kind == dev::AfterWrite) {
        property->ReadText(alcModeText);
        // The allowed values admit no other text; a text outside the table gives mode 0.
        const AlcModeInfo* mode = RowWithText(kAlcModes, alcModeText);
        const AlcMode chosen = mode != nullptr ? mode->mode : kDefaultAlcMode;
        if (!::SetAlcMode(driverHandle, static_cast<uint8_t>(chosen))) return kFailedToSetAlcMode;

        // What has just become manual is re-read and written back through its property, so
        // the property, the member and the driver agree again.
        if (mode != nullptr && !mode->gainAutomatic) {
            if (!::GetShutterGain(driverHandle, &shutterGain)) return kFailedToGetShutterGain;
            WritePropertyText(kShutterGainProperty, IntegerToText(shutterGain));
        }
        if (mode != nullptr && !mode->shutterAutomatic) {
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
