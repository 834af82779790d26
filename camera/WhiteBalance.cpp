// White balance of colour cameras: "WhiteBalance_Mode" and the four channel gains.
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "camera/Camera.h"
#include "camera/CameraStatus.h"
#include "camera/ModeTable.h"

namespace {

// The driver's white balance modes, by the number the driver takes.
enum class WhiteBalanceMode : uint8_t { Off = 0, Manual = 1, Auto = 2, OneShot = 3 };

// Each mode's text and which gains the host may set in it, by channel R, Gr, Gb, B; every rule
// of the white balance follows from this table. The empty text is the mode before it was first
// read or written.
struct WhiteBalanceModeInfo {
    WhiteBalanceMode mode;
    const char* text;
    bool writable[4];
};
constexpr WhiteBalanceModeInfo kWhiteBalanceModes[] = {
    {WhiteBalanceMode::Off, "Off", {false, false, false, false}},
    {WhiteBalanceMode::Manual, "Manual", {true, true, true, true}},
    {WhiteBalanceMode::Auto, "Auto", {false, true, true, false}},
    {WhiteBalanceMode::OneShot, "OneShot", {false, true, true, false}},
};
constexpr bool kWritableBeforeAnyMode[4] = {true, true, true, true};

// The limits of every gain.
constexpr int32_t kWhiteBalanceGainLow = 128;
constexpr int32_t kWhiteBalanceGainHigh = 640;

// The camera needs a moment after a mode change before its gains are worth reading.
constexpr std::chrono::milliseconds kModeSettleTime{1};

}  // namespace

// Step of Initialize, colour cameras only: "WhiteBalance_Mode" with the table's texts, the gains
// from the driver and the four gain properties within their limits.
int Camera::CreateWhiteBalanceProperties() {
    if (int status = DefineProperty(kWhiteBalanceModeProperty, whiteBalanceModeText, dev::String,
                                    false, ActionFor(this, &Camera::WhiteBalanceModeHandler))) {
        return status;
    }
    const std::vector<std::string> texts = TextsOf(kWhiteBalanceModes);
    if (int status = ReplaceAllowedValues(kWhiteBalanceModeProperty, texts)) return status;
    if (!GetWhiteBalanceGain(driverHandle, &wbGainR, &wbGainGr, &wbGainGb, &wbGainB)) {
        return kFailedToGetWhiteBalanceGain;
    }
    struct Gain {
        const char* name;
        uint16_t value;
        Handler handler;
    };
    const Gain gains[] = {
        {kWhiteBalanceGainProperties[0], wbGainR, &Camera::WhiteBalanceGainRHandler},
        {kWhiteBalanceGainProperties[1], wbGainGr, &Camera::WhiteBalanceGainGrHandler},
        {kWhiteBalanceGainProperties[2], wbGainGb, &Camera::WhiteBalanceGainGbHandler},
        {kWhiteBalanceGainProperties[3], wbGainB, &Camera::WhiteBalanceGainBHandler},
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

uint16_t& Camera::WhiteBalanceGain(WhiteBalanceChannel channel) {
    switch (channel) {
        case WhiteBalanceChannel::R:
            return wbGainR;
        case WhiteBalanceChannel::Gr:
            return wbGainGr;
        case WhiteBalanceChannel::Gb:
            return wbGainGb;
        case WhiteBalanceChannel::B:
            break;
    }
    return wbGainB;
}

bool Camera::WhiteBalanceGainWritable(WhiteBalanceChannel channel) const {
    const WhiteBalanceModeInfo* mode = RowWithText(kWhiteBalanceModes, whiteBalanceModeText);
    const bool* writable = mode != nullptr ? mode->writable : kWritableBeforeAnyMode;
    return writable[static_cast<int>(channel)];
}

int Camera::ReadWhiteBalanceGainsFromDriver() {
    if (!::GetWhiteBalanceGain(driverHandle, &wbGainR, &wbGainGr, &wbGainGb, &wbGainB)) {
        return kFailedToGetWhiteBalanceGain;
    }
    return 0;
}

int Camera::WhiteBalanceModeHandler(dev::PropertyBase* property, dev::ActionKind kind) {
    if (kind == dev::BeforeRead) {
        uint8_t number = 0;
        if (!::GetWhiteBalanceMode(driverHandle, &number)) return kFailedToGetWhiteBalanceMode;
        // An unknown mode leaves the text as it was.
        if (const WhiteBalanceModeInfo* mode = RowWithMode(kWhiteBalanceModes, number)) {
            whiteBalanceModeText = mode->text;
        }
        property->AssignText(whiteBalanceModeText);
        return 0;
    }
    if (kind == dev::AfterWrite) {
        property->ReadText(whiteBalanceModeText);
        // The allowed values admit no other text; a text outside the table gives mode 0.
        const WhiteBalanceModeInfo* mode = RowWithText(kWhiteBalanceModes, whiteBalanceModeText);
        const WhiteBalanceMode chosen = mode != nullptr ? mode->mode : WhiteBalanceMode::Off;
        if (!::SetWhiteBalanceMode(driverHandle, static_cast<uint8_t>(chosen))) {
            return kFailedToSetWhiteBalanceMode;
        }
        std::this_thread::sleep_for(kModeSettleTime);
        if (int status = ReadWhiteBalanceGainsFromDriver()) return status;
        // Each write runs its gain's handler, which hands the gain back to the camera where
        // the new mode lets the host set it; gains outside 128 .. 640 are refused and skipped.
        const uint16_t gains[4] = {wbGainR, wbGainGr, wbGainGb, wbGainB};
        for (int channel = 0; channel < 4; ++channel) {
            WritePropertyText(kWhiteBalanceGainProperties[channel], IntegerToText(gains[channel]));
        }
        return 0;
    }
    return 0;
}

int Camera::WhiteBalanceGainHandler(dev::PropertyBase* property, dev::ActionKind kind,
                                    WhiteBalanceChannel channel) {
    uint16_t& gain = WhiteBalanceGain(channel);
    if (kind == dev::BeforeRead) {
        // The gains are not asked of the camera: the property shows the last reading.
        property->AssignInteger(gain);
        return 0;
    }
    if (kind == dev::AfterWrite) {
        if (!WhiteBalanceGainWritable(channel)) return kNotInCurrentWhiteBalanceMode;
        int32_t value = 0;
        property->ReadInteger(value);
        gain = static_cast<uint16_t>(value);  // within 128 .. 640 by the property's limits
        if (!::SetWhiteBalanceGain(driverHandle, wbGainR, wbGainGr, wbGainGb, wbGainB)) {
            return kFailedToSetWhiteBalanceGain;
        }
        return 0;
    }
    return 0;
}

int Camera::WhiteBalanceGainRHandler(dev::PropertyBase* property, dev::ActionKind kind) {
    return WhiteBalanceGainHandler(property, kind, WhiteBalanceChannel::R);
}

int Camera::WhiteBalanceGainGrHandler(dev::PropertyBase* property, dev::ActionKind kind) {
    return WhiteBalanceGainHandler(property, kind, WhiteBalanceChannel::Gr);
}

int Camera::WhiteBalanceGainGbHandler(dev::PropertyBase* property, dev::ActionKind kind) {
    return WhiteBalanceGainHandler(property, kind, WhiteBalanceChannel::Gb);
}

int Camera::WhiteBalanceGainBHandler(dev::PropertyBase* property, dev::ActionKind kind) {
    return WhiteBalanceGainHandler(property, kind, WhiteBalanceChannel::B);
}
