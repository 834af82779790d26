// The camera's own automatic light control and white balance, driven by the scene it sees.
#include "sim/AutoControl.h"

#include <algorithm>
#include <cmath>

namespace brcamsim {
namespace {

// Adjusts exposure, gain and white balance from what was measured in a scene. StepLightControl
// changes the settings in place, exposure first, and leaves the gain to make up what exposure
// could not. BalancedGains only computes new gains and leaves storing them to its caller. Results
// are held within limits, and floors under the measured values prevent division by zero in a black
// scene.
constexpr uint8_t kAlcAutoBoth = 1;
constexpr uint8_t kAlcAutoShutter = 2;
constexpr uint8_t kAlcAutoGain = 3;
constexpr double kDeadBand = 2.0;  // output levels close enough to the target

uint16_t ClampGain(double v, uint16_t low, uint16_t high) {
    return static_cast<uint16_t>(std::clamp(std::lround(v), long{low}, long{high}));
}

}  // namespace

bool LightControlAutomatic(const DeviceSettings& s) {
    return s.alcMode == kAlcAutoBoth || s.alcMode == kAlcAutoShutter || s.alcMode == kAlcAutoGain;
}

void StepLightControl(DeviceSettings& s, const SceneEstimate& scene) {
    const bool autoShutter = s.alcMode == kAlcAutoBoth || s.alcMode == kAlcAutoShutter;
    const bool autoGain = s.alcMode == kAlcAutoBoth || s.alcMode == kAlcAutoGain;
    if (!autoShutter && !autoGain) return;
    const double target = std::max<double>(1, s.targetBrightness);
    if (std::abs(scene.brightness - target) < kDeadBand) return;
    // Half of the way in log terms per frame: converges in a few frames without overshoot.
    double ratio = std::sqrt(target / std::max(0.5, scene.brightness));
    if (autoShutter) {
        const double wanted = s.exposureClock * ratio;
        const uint32_t low = s.model.minExposureClock;
        const uint32_t clock =
            static_cast<uint32_t>(std::clamp(std::round(wanted), static_cast<double>(low),
                                             static_cast<double>(AutoExposureLimit(s))));
        // Divides out what the exposure achieved, so this needs the old clock. At brightness 25
        // and target 100 the ratio is 2; a clock of 1000 capped at 1500 leaves 2 * 1000 / 1500 =
        // 1.33 for the gain.
        ratio *= static_cast<double>(s.exposureClock) / std::max(1u, clock);
        s.exposureClock = clock;
    }
    if (autoGain) s.gain = ClampGain(s.gain * ratio, s.model.gainLow, s.model.gainHigh);
}

WhiteBalanceGains BalancedGains(const DeviceSettings& s, const SceneEstimate& scene) {
    WhiteBalanceGains g = s.wbGains;
    const double green = (g.gr + g.gb) / 2.0;
    const double red = std::max(1e-6, scene.rawMean[kRed]);
    const double blue = std::max(1e-6, scene.rawMean[kBlue]);
    // With a green gain of 100 and means of 60 green and 30 red, red gets 100 * 60 / 30 = 200
    // before clamping.
    g.r = ClampGain(green * scene.rawMean[kGreen] / red, s.model.wbGainLow, s.model.wbGainHigh);
    g.b = ClampGain(green * scene.rawMean[kGreen] / blue, s.model.wbGainLow, s.model.wbGainHigh);
    return g;
}

}  // namespace brcamsim
