// The settings of one open camera and the driver's rules for changing them.
#pragma once

#include <cstdint>

#include "sim/SimControl.h"

namespace brcamsim {

inline constexpr uint16_t kScanModeFull = 0;
inline constexpr uint16_t kScanModeBin2 = 16;
inline constexpr int32_t kPixelFormatMono8 = 1;
inline constexpr int32_t kPixelFormatBgr32 = 8;
inline constexpr uint8_t kAlcModeCount = 4;
inline constexpr uint8_t kWbOff = 0;
inline constexpr uint8_t kWbManual = 1;
inline constexpr uint8_t kWbAuto = 2;
inline constexpr uint8_t kWbOneShot = 3;
inline constexpr uint32_t kClockModeCount = 3;

// A rectangle of the sensor, in sensor pixels.
struct Window {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

struct FrameGeometry {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bytesPerPixel = 1;
    uint32_t Pitch() const { return width * bytesPerPixel; }
    uint32_t Bytes() const { return Pitch() * height; }
};

struct DeviceSettings {
    Model model;
    uint32_t exposureClock = 0;
    uint16_t gain = 0;
    uint8_t alcMode = 0;
    uint8_t targetBrightness = 128;
    uint8_t wbMode = kWbManual;
    WhiteBalanceGains wbGains;
    uint32_t clockMode = 0;
    uint16_t scanMode = kScanModeFull;
    Window window;  // the part of the sensor that is read out
    bool regionEnabled = false;
    int32_t pixelFormat = kPixelFormatBgr32;
    bool transferring = false;
};

// The power-on settings of a camera of this model.
DeviceSettings DefaultSettings(const Model& model);

bool IsMonochrome(const DeviceSettings& s);
uint32_t BinningFactor(const DeviceSettings& s);
FrameGeometry Geometry(const DeviceSettings& s);
// Seconds per exposure clock in the current clock mode (a forced unknown mode counts as 0).
double SecondsPerClock(const DeviceSettings& s);
double ExposureSeconds(const DeviceSettings& s);
// The readout limit of the current clock mode, and the frame period with the exposure.
double ReadoutSeconds(const DeviceSettings& s);
double FramePeriodSeconds(const DeviceSettings& s);
// Longest exposure the automatic light control uses: it never slows the frame rate.
uint32_t AutoExposureLimit(const DeviceSettings& s);

// Each returns false, changing nothing, when the driver refuses the value.
bool ApplyExposureClock(DeviceSettings& s, uint32_t clock);
bool ApplyShutterGain(DeviceSettings& s, uint16_t gain);
bool ApplyAlcMode(DeviceSettings& s, uint8_t mode);
bool ApplyWhiteBalanceMode(DeviceSettings& s, uint8_t mode);
bool ApplyWhiteBalanceGains(DeviceSettings& s, const WhiteBalanceGains& gains);
bool ApplyClockMode(DeviceSettings& s, uint32_t mode, uint32_t frequency);
bool ApplyPixelFormat(DeviceSettings& s, int32_t format);
bool ApplyScanMode(DeviceSettings& s, uint16_t mode, uint32_t width, uint32_t height);
// `region` is in pixels of the binned frame, or the whole sensor in sensor pixels.
bool ApplyRegion(DeviceSettings& s, uint32_t index, uint32_t enable, const Window& region);
bool ExposureTimeToClock(const DeviceSettings& s, float seconds, uint32_t& clock);

// Moves the settings onto a changed model: values are pulled into its ranges, and a readout
// window or scan mode the model cannot deliver falls back to the whole sensor.
void AdoptModel(DeviceSettings& s, const Model& model);

}  // namespace brcamsim
