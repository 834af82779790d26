// The settings of one open camera and the driver's rules for changing them.
#include "sim/DeviceState.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace brcamsim {
namespace {

Window WholeSensor(const Model& m) { return {0, 0, m.sensorWidth, m.sensorHeight}; }

bool IsWholeSensor(const Window& w, const Model& m) {
    return w.x == 0 && w.y == 0 && w.width == m.sensorWidth && w.height == m.sensorHeight;
}

uint32_t FactorOf(uint16_t scanMode) { return scanMode == kScanModeBin2 ? 2 : 1; }

// The window lies on the sensor and still yields at least one pixel after binning.
bool WindowFits(const Window& w, const Model& m, uint32_t factor) {
    return w.width >= factor && w.height >= factor && uint64_t{w.x} + w.width <= m.sensorWidth &&
           uint64_t{w.y} + w.height <= m.sensorHeight;
}

// The sensor pixels a region asks for. A region is given in pixels of the binned frame, so that
// the frame has exactly the size asked for at any binning; the whole sensor, in sensor pixels,
// always means the whole sensor. Empty for a region that is empty or does not lie on the sensor:
// no pixels beyond an edge can be read out, and reading others instead would give a frame of
// another place than the one asked for.
std::optional<Window> RequestedWindow(const Window& region, const DeviceSettings& s) {
    const Model& m = s.model;
    if (IsWholeSensor(region, m)) return region;
    const uint64_t f = BinningFactor(s);
    const uint64_t x = region.x * f, y = region.y * f;
    const uint64_t width = region.width * f, height = region.height * f;
    if (width == 0 || height == 0 || x + width > m.sensorWidth || y + height > m.sensorHeight) {
        return std::nullopt;
    }
    return Window{static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(width),
                  static_cast<uint32_t>(height)};
}

uint32_t ClockModeIndex(uint32_t mode) { return mode < kClockModeCount ? mode : 0; }

uint16_t Clamp16(uint16_t v, uint16_t low, uint16_t high) { return std::clamp(v, low, high); }

}  // namespace

DeviceSettings DefaultSettings(const Model& model) {
    DeviceSettings s;
    s.model = model;
    s.exposureClock = model.defaultExposureClock;
    s.gain = model.defaultGain;
    s.wbGains = model.defaultWbGains;
    s.window = WholeSensor(model);
    s.pixelFormat = model.colorArray == 1 ? kPixelFormatMono8 : kPixelFormatBgr32;
    return s;
}

bool IsMonochrome(const DeviceSettings& s) { return s.model.colorArray == 1; }

uint32_t BinningFactor(const DeviceSettings& s) { return FactorOf(s.scanMode); }

FrameGeometry Geometry(const DeviceSettings& s) {
    const uint32_t factor = BinningFactor(s);
    FrameGeometry g;
    g.width = s.window.width / factor;
    g.height = s.window.height / factor;
    g.bytesPerPixel = s.pixelFormat == kPixelFormatBgr32 ? 4 : 1;
    return g;
}

double SecondsPerClock(const DeviceSettings& s) {
    return s.model.secondsPerClock[ClockModeIndex(s.clockMode)];
}

double ExposureSeconds(const DeviceSettings& s) { return s.exposureClock * SecondsPerClock(s); }

double ReadoutSeconds(const DeviceSettings& s) {
    return 1.0 / s.model.framesPerSecond[ClockModeIndex(s.clockMode)];
}

double FramePeriodSeconds(const DeviceSettings& s) {
    return std::max(ReadoutSeconds(s), ExposureSeconds(s));
}

uint32_t AutoExposureLimit(const DeviceSettings& s) {
    const double clocks = std::floor(ReadoutSeconds(s) / SecondsPerClock(s));
    const double limit = std::min<double>(clocks, s.model.maxExposureClock);
    return std::max(s.model.minExposureClock, static_cast<uint32_t>(limit));
}

bool ApplyExposureClock(DeviceSettings& s, uint32_t clock) {
    if (clock < s.model.minExposureClock || clock > s.model.maxExposureClock) return false;
    s.exposureClock = clock;
    return true;
}

bool ApplyShutterGain(DeviceSettings& s, uint16_t gain) {
    if (gain < s.model.gainLow || gain > s.model.gainHigh) return false;
    s.gain = gain;
    return true;
}

bool ApplyAlcMode(DeviceSettings& s, uint8_t mode) {
    if (mode >= kAlcModeCount) return false;
    s.alcMode = mode;
    return true;
}

bool ApplyWhiteBalanceMode(DeviceSettings& s, uint8_t mode) {
    if (IsMonochrome(s) || mode > kWbOneShot) return false;
    s.wbMode = mode;
    return true;
}

bool ApplyWhiteBalanceGains(DeviceSettings& s, const WhiteBalanceGains& g) {
    const uint16_t low = s.model.wbGainLow;
    const uint16_t high = s.model.wbGainHigh;
    auto fits = [&](uint16_t v) { return v >= low && v <= high; };
    if (IsMonochrome(s) || !fits(g.r) || !fits(g.gr) || !fits(g.gb) || !fits(g.b)) return false;
    s.wbGains.gr = g.gr;
    s.wbGains.gb = g.gb;
    // In Auto the camera keeps red and blue itself; the greens stay the caller's.
    if (s.wbMode != kWbAuto) {
        s.wbGains.r = g.r;
        s.wbGains.b = g.b;
    }
    return true;
}

bool ApplyClockMode(DeviceSettings& s, uint32_t mode, uint32_t frequency) {
    // Frequency 0 keeps the reference clock; any other value must be the reference itself.
    if (mode >= kClockModeCount) return false;
    if (frequency != 0 && frequency != s.model.clockFrequency) return false;
    s.clockMode = mode;
    return true;
}

bool ApplyPixelFormat(DeviceSettings& s, int32_t format) {
    if (format != kPixelFormatMono8 && format != kPixelFormatBgr32) return false;
    s.pixelFormat = format;
    return true;
}

bool ApplyScanMode(DeviceSettings& s, uint16_t mode, uint32_t width, uint32_t height) {
    if (mode != kScanModeFull && mode != kScanModeBin2) return false;
    if (mode == kScanModeBin2 && !s.model.binningSupported) return false;
    const uint32_t factor = FactorOf(mode);
    if (width == 0 || height == 0) return false;
    const uint64_t sensorW = uint64_t{width} * factor;
    const uint64_t sensorH = uint64_t{height} * factor;
    if (sensorW > s.model.sensorWidth || sensorH > s.model.sensorHeight) return false;
    // A new scan mode reads out from the sensor's corner: any earlier region is dropped.
    s.scanMode = mode;
    s.window = {0, 0, static_cast<uint32_t>(sensorW), static_cast<uint32_t>(sensorH)};
    s.regionEnabled = !IsWholeSensor(s.window, s.model);
    return true;
}

bool ApplyRegion(DeviceSettings& s, uint32_t index, uint32_t enable, const Window& region) {
    if (index >= s.model.roiCount || enable > 1) return false;
    if (enable == 0) {
        if (index == 0) {
            s.window = WholeSensor(s.model);
            s.regionEnabled = false;
        }
        return true;
    }
    const std::optional<Window> requested = RequestedWindow(region, s);
    if (!requested) return false;
    // A sensor without regions reads only its whole area.
    if (s.model.roiCount == 1 && !IsWholeSensor(*requested, s.model)) return false;
    // Only the first region shapes the preview; the others are accepted and not read out.
    if (index == 0) {
        s.window = *requested;
        s.regionEnabled = !IsWholeSensor(s.window, s.model);
    }
    return true;
}

bool ExposureTimeToClock(const DeviceSettings& s, float seconds, uint32_t& clock) {
    if (!std::isfinite(seconds) || seconds < 0.0f) return false;
    const double clocks = std::round(static_cast<double>(seconds) / SecondsPerClock(s));
    const double bounded =
        std::clamp<double>(clocks, s.model.minExposureClock, s.model.maxExposureClock);
    clock = static_cast<uint32_t>(bounded);
    return true;
}

void AdoptModel(DeviceSettings& s, const Model& model) {
    s.model = model;
    s.exposureClock = std::clamp(s.exposureClock, model.minExposureClock, model.maxExposureClock);
    s.gain = Clamp16(s.gain, model.gainLow, model.gainHigh);
    WhiteBalanceGains& g = s.wbGains;
    for (uint16_t* gain : {&g.r, &g.gr, &g.gb, &g.b}) {
        *gain = Clamp16(*gain, model.wbGainLow, model.wbGainHigh);
    }
    if (s.scanMode == kScanModeBin2 && !model.binningSupported) s.scanMode = kScanModeFull;
    if (!WindowFits(s.window, model, BinningFactor(s)) ||
        (model.roiCount == 1 && !IsWholeSensor(s.window, model))) {
        s.window = WholeSensor(model);
    }
    s.regionEnabled = !IsWholeSensor(s.window, model);
}

}  // namespace brcamsim
