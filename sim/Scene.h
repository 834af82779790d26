// The simulated scene: a colour gradient, a bright moving disc and a frame counter.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/DeviceState.h"

namespace brcamsim {

// Scene radiance is a level 0..1023 per colour channel; 1023 fills the well at the
// model's full-scale exposure.
inline constexpr int kLevels = 1024;
inline constexpr uint16_t kDiscLevel = 1010;
inline constexpr uint16_t kPaperLevel = 960;
inline constexpr uint16_t kInkLevel = 30;
inline constexpr int kCounterDigits = 8;

enum Channel { kRed = 0, kGreen = 1, kBlue = 2 };

struct Disc {
    double cx = 0;
    double cy = 0;
    double radius = 0;
};

struct CounterBox {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t width = 0;  // clipped to the sensor
    uint32_t height = 0;
    uint32_t digitWidth = 0;
    uint32_t digitHeight = 0;
    uint32_t stroke = 0;
    uint32_t pad = 0;
    uint32_t gap = 0;
};

// Everything one frame depends on, copied from the settings while the camera is locked.
struct RenderSetup {
    uint32_t sensorWidth = 0;
    uint32_t sensorHeight = 0;
    bool mono = true;
    Window window;
    uint32_t factor = 1;
    int32_t pixelFormat = kPixelFormatMono8;
    double exposureRatio = 0;              // exposure / full-scale exposure
    double gain = 1;                       // shutter gain as a factor
    std::array<double, 4> wb{1, 1, 1, 1};  // R, Gr, Gb, B factors actually applied
    std::array<double, 3> response{1, 1, 1};
    double fullWell = 1;
    double readNoise = 0;
    bool noise = false;
    uint32_t frameNumber = 0;
    uint64_t seed = 0;
};

RenderSetup MakeRenderSetup(const DeviceSettings& s, uint32_t frameNumber, uint64_t seed);

// Background: a vertical ramp plus a horizontal ramp per channel.
uint16_t RowLevel(uint32_t y, uint32_t sensorHeight);
uint16_t ColumnLevel(Channel c, uint32_t x, uint32_t sensorWidth, bool mono);
Disc DiscAt(uint32_t frameNumber, uint32_t sensorWidth, uint32_t sensorHeight);
CounterBox CounterAt(uint32_t sensorWidth, uint32_t sensorHeight);
// The ink of the ten digits 0..9 for the box's digit size: digitWidth x digitHeight bytes each,
// one after the other, non-zero where inked.
std::vector<uint8_t> DrawDigits(const CounterBox& box);
// One byte per pixel of the box, non-zero where the digits of the frame number are inked, put
// together from `digits` (DrawDigits of the same box). `mask` is cleared only when the box
// changes size: every frame covers the same digit places anew.
void DrawCounter(uint32_t frameNumber, const CounterBox& box, const std::vector<uint8_t>& digits,
                 std::vector<uint8_t>& mask);

// Coarse statistics of the frame the camera would take now, for the automatic controls.
struct SceneEstimate {
    std::array<double, 3> rawMean{};  // mean well fill 0..1 of R, G, B before any gain
    double brightness = 0;            // mean output level 0..255 after gains and saturation
};
SceneEstimate EstimateScene(const RenderSetup& setup);

}  // namespace brcamsim
