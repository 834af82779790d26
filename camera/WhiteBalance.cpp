// White balance of colour cameras: "WhiteBalance_Mode" and the four channel gains.
#include <chrono>
#include <cstdint>
#include <iterator>
#include <string>
#include <thread>

#include "camera/Camera.h"
#include "camera/CameraStatus.h"

namespace {

constexpr const char* kGainProperties[4] = {"WhiteBalance_GainR", "WhiteBalance_GainGr",
                                            "WhiteBalance_GainGb", "WhiteBalance_GainB"};

// Which gains the host may set in each mode, by channel R, Gr, Gb, B. The empty text is the
// mode before it was first read or written.
struct GainPermission {
    const char* mode;
    bool writable[4];
};
constexpr GainPermission kGainPermissions[] = {
    {"Off", {false, false, false, false}}, {"Manual", {true, true, true, true}},
    {"Auto", {false, true, true, false}},  {"OneShot", {false, true, true, false}},
    {"", {true, true, true, true}},
};

// The camera needs a moment after a mode change before its gains are worth reading.
constexpr std::chrono::milliseconds kModeSettleTime{1};

}  // namespace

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
    for (const GainPermission& row : kGainPermissions) {
        if (whiteBalanceModeText == row.mode) return row.writable[static_cast<int>(channel)];
    }
    return true;  // the mode property admits no other text
}

int Camera::ReadWhiteBalanceGainsFromDriver() {
    if (!::GetWhiteBalanceGain(driverHandle, &wbGainR, &wbGainGr, &wbGainGb, &wbGainB)) {
        return kFailedToGetWhiteBalanceGain;
    }
    return 0;
}

int Camera::WhiteBalanceModeHandler(dev::PropertyBase* property, dev::ActionKind kind) {
    if (kind == dev::BeforeRead) {
        uint8_t mode = 0;
        if (!::GetWhiteBalanceMode(driverHandle, &mode)) return kFailedToGetWhiteBalanceMode;
        // An unknown mode leaves the text as it was.
        if (mode < std::size(kWhiteBalanceModeTexts)) {
            whiteBalanceModeText = kWhiteBalanceModeTexts[mode];
        }
        property->AssignText(whiteBalanceModeText);
        return 0;
    }
    if (kind == dev::AfterWrite) {
        property->ReadText(whiteBalanceModeText);
        uint8_t mode =
            static_cast<uint8_t>(ModeNumberOf(kWhiteBalanceModeTexts, whiteBalanceModeText));
        if (!::SetWhiteBalanceMode(driverHandle, mode)) return kFailedToSetWhiteBalanceMode;
        std::this_thread::sleep_for(kModeSettleTime);
        if (int status = ReadWhiteBalanceGainsFromDriver()) return status;
        // Each write runs its gain's handler, which hands the gain back to the camera where
        // the new mode lets the host set it; gains outside 128 .. 640 are refused and skipped.
        const uint16_t gains[4] = {wbGainR, wbGainGr, wbGainGb, wbGainB};
        for (int channel = 0; channel < 4; ++channel) {
            WritePropertyText(kGainProperties[channel], IntegerToText(gains[channel]));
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
