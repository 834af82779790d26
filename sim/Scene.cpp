// The simulated scene: a colour gradient, a bright moving disc and a frame counter.
#include "sim/Scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace brcamsim {
namespace {

// Computes the synthetic picture from sensor size, position and frame number, keeping no state
// between calls. MakeRenderSetup turns device settings into plain factors, RowLevel plus
// ColumnLevel give the background, and DiscAt and CounterAt place the two objects over it. The
// counter takes two steps: DrawDigits makes the ten glyphs for a box, then DrawCounter copies them
// into a mask that the caller keeps. EstimateScene samples the same geometry on a coarse grid to
// predict fill and brightness without rendering a frame.
constexpr double kPi = 3.14159265358979323846;

// Segments a..g of a seven-segment digit, as bits 0..6.
constexpr std::array<uint8_t, 10> kDigitSegments{0x3F, 0x06, 0x5B, 0x4F, 0x66,
                                                 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

// Tests one pixel of a digit cell against the strokes switched on in `segments`. It needs a stroke
// no larger than the cell, since h - s and w - s are unsigned; CounterAt's sizes ensure that.
bool SegmentCovers(uint8_t segments, uint32_t u, uint32_t v, const CounterBox& b) {
    const uint32_t w = b.digitWidth;
    const uint32_t h = b.digitHeight;
    const uint32_t s = b.stroke;
    const uint32_t mid = h / 2;
    const bool top = v < s;
    const bool bottom = v >= h - s;
    // Covers exactly s rows around mid: with s = 3 these are mid - 1 to mid + 1. Adding s / 2 to v
    // instead of subtracting it from mid avoids unsigned wrap-around.
    const bool middle = v + s / 2 >= mid && v < mid + (s + 1) / 2;
    const bool left = u < s;
    const bool right = u >= w - s;
    // Upper and lower share the row mid, so a side with both segments on has no gap.
    const bool upper = v <= mid;
    const bool lower = v >= mid;
    return ((segments & 0x01) && top) || ((segments & 0x02) && right && upper) ||
           ((segments & 0x04) && right && lower) || ((segments & 0x08) && bottom) ||
           ((segments & 0x10) && left && lower) || ((segments & 0x20) && left && upper) ||
           ((segments & 0x40) && middle);
}

bool InDisc(const Disc& d, double x, double y) {
    // Measures from the pixel's centre, not its corner.
    const double dx = x + 0.5 - d.cx;
    const double dy = y + 0.5 - d.cy;
    return dx * dx + dy * dy <= d.radius * d.radius;
}

bool InBox(const CounterBox& b, uint32_t x, uint32_t y) {
    return x >= b.x && x < b.x + b.width && y >= b.y && y < b.y + b.height;
}

double Fill(uint16_t level, double response, double exposureRatio) {
    // The well saturates at 1: level 1010 with response 1 gives 0.987 at ratio 1, but is cut from
    // 1.97 to 1 at ratio 2.
    return std::min(1.0, level / 1023.0 * response * exposureRatio);
}

}  // namespace

RenderSetup MakeRenderSetup(const DeviceSettings& s, uint32_t frameNumber, uint64_t seed) {
    const Model& m = s.model;
    RenderSetup r;
    r.sensorWidth = m.sensorWidth;
    r.sensorHeight = m.sensorHeight;
    r.mono = IsMonochrome(s);
    r.window = s.window;
    r.factor = BinningFactor(s);
    r.pixelFormat = s.pixelFormat;
    r.exposureRatio = ExposureSeconds(s) / m.fullScaleExposureSeconds;
    // The cast keeps the fraction: gain 240 with unity 160 gives 1.5, where integer division would
    // give 1.
    r.gain = static_cast<double>(s.gain) / m.gainUnity;
    // For monochrome cameras and with white balance off, r.wb keeps its default factors of 1,
    // whatever gains are stored.
    if (!r.mono && s.wbMode != kWbOff) {
        const WhiteBalanceGains& g = s.wbGains;
        r.wb = {g.r / 256.0, g.gr / 256.0, g.gb / 256.0, g.b / 256.0};
    }
    r.response = m.channelResponse;
    r.fullWell = m.fullWellElectrons;
    r.readNoise = m.readNoiseElectrons;
    r.noise = m.noise;
    r.frameNumber = frameNumber;
    r.seed = seed;
    return r;
}

uint16_t RowLevel(uint32_t y, uint32_t sensorHeight) {
    // Runs from 100 in the top row to 500 in the bottom row. With at most 380 added by ColumnLevel
    // the background peaks at 880, below the paper and disc levels. The 64-bit constant prevents
    // overflow, and max avoids dividing by zero for a single row.
    return static_cast<uint16_t>(100 + 400ull * y / std::max(1u, sensorHeight - 1));
}

// Red rises from left to right while blue falls and green stays at 190, so the three meet at about
// 190 in mid-width. Monochrome ignores the channel and rises to 350.
uint16_t ColumnLevel(Channel c, uint32_t x, uint32_t sensorWidth, bool mono) {
    const uint32_t span = std::max(1u, sensorWidth - 1);
    if (mono) return static_cast<uint16_t>(350ull * x / span);
    switch (c) {
        case kRed:
            return static_cast<uint16_t>(380ull * x / span);
        case kBlue:
            return static_cast<uint16_t>(380ull * (span - std::min(x, span)) / span);
        case kGreen:
        default:
            return 190;
    }
}

// The centre swings between 0.2 and 0.8 of each side, and the radius is an eighth of the shorter
// one, so the disc stays wholly on the sensor. The periods of 150 and 110 frames make the path
// repeat after 1650 frames.
Disc DiscAt(uint32_t frameNumber, uint32_t sensorWidth, uint32_t sensorHeight) {
    Disc d;
    d.cx = sensorWidth * (0.5 + 0.3 * std::cos(2 * kPi * frameNumber / 150.0));
    d.cy = sensorHeight * (0.5 + 0.3 * std::sin(2 * kPi * frameNumber / 110.0));
    d.radius = std::min(sensorWidth, sensorHeight) / 8.0;
    return d;
}

// All sizes follow from the sensor height: 1024 rows give digits of 38 x 64, stroke 7, and gap and
// pad 14. Only the box's width and height are clipped to the sensor; digit sizes are not, so
// DrawCounter has to clip what it copies.
CounterBox CounterAt(uint32_t sensorWidth, uint32_t sensorHeight) {
    CounterBox b;
    b.digitHeight = std::max(14u, sensorHeight / 16);
    b.digitWidth = b.digitHeight * 3 / 5;
    b.stroke = std::max(2u, b.digitHeight / 9);
    b.gap = b.stroke * 2;
    b.pad = b.stroke * 2;
    b.x = sensorWidth / 32;
    b.y = sensorHeight / 32;
    const uint32_t width = 2 * b.pad + kCounterDigits * b.digitWidth + (kCounterDigits - 1) * b.gap;
    const uint32_t height = 2 * b.pad + b.digitHeight;
    b.width = std::min(width, sensorWidth - b.x);
    b.height = std::min(height, sensorHeight - b.y);
    return b;
}

std::vector<uint8_t> DrawDigits(const CounterBox& box) {
    const std::size_t size = std::size_t{box.digitWidth} * box.digitHeight;
    std::vector<uint8_t> digits(size * kDigitSegments.size(), 0);
    for (std::size_t d = 0; d < kDigitSegments.size(); ++d) {
        // Glyph d starts at d * size, the layout that DrawCounter indexes.
        uint8_t* ink = digits.data() + d * size;
        for (uint32_t v = 0; v < box.digitHeight; ++v) {
            for (uint32_t u = 0; u < box.digitWidth; ++u) {
                ink[std::size_t{v} * box.digitWidth + u] =
                    SegmentCovers(kDigitSegments[d], u, v, box) ? 1 : 0;
            }
        }
    }
    return digits;
}

void DrawCounter(uint32_t frameNumber, const CounterBox& box, const std::vector<uint8_t>& digits,
                 std::vector<uint8_t>& mask) {
    const std::size_t size = std::size_t{box.width} * box.height;
    if (mask.size() != size) mask.assign(size, 0);
    std::array<uint32_t, kCounterDigits> value{};
    uint32_t n = frameNumber;
    // Fills from the last place, which leaves leading zeros: 1234 shows as 00001234. Numbers
    // longer than eight digits keep their lowest eight.
    for (int i = kCounterDigits - 1; i >= 0; --i) {
        value[i] = n % 10;
        n /= 10;
    }
    const std::size_t digitSize = std::size_t{box.digitWidth} * box.digitHeight;
    const uint32_t pitch = box.digitWidth + box.gap;
    for (uint32_t v = 0; v < box.digitHeight && box.pad + v < box.height; ++v) {
        uint8_t* row = mask.data() + std::size_t{box.pad + v} * box.width;
        for (int cell = 0; cell < kCounterDigits; ++cell) {
            const uint32_t x = box.pad + cell * pitch;
            // Later cells lie further right, so none of them can fit either. This also keeps
            // box.width - x below from wrapping.
            if (x >= box.width) break;
            const uint8_t* ink =
                digits.data() + value[cell] * digitSize + std::size_t{v} * box.digitWidth;
            std::memcpy(row + x, ink, std::min(box.digitWidth, box.width - x));
        }
    }
}

SceneEstimate EstimateScene(const RenderSetup& r) {
    constexpr int kGrid = 32;
    const Disc disc = DiscAt(r.frameNumber, r.sensorWidth, r.sensorHeight);
    const CounterBox box = CounterAt(r.sensorWidth, r.sensorHeight);
    SceneEstimate e;
    double output = 0;
    for (int j = 0; j < kGrid; ++j) {
        // Samples the middle of each grid cell in sensor pixels: a window 1920 wide is read at
        // offsets 30, 90, up to 1890, which never reach its edge.
        const uint32_t y = r.window.y + static_cast<uint32_t>((j + 0.5) * r.window.height / kGrid);
        for (int i = 0; i < kGrid; ++i) {
            const uint32_t x =
                r.window.x + static_cast<uint32_t>((i + 0.5) * r.window.width / kGrid);
            std::array<double, 3> fill{};
            for (int c = 0; c < 3; ++c) {
                uint16_t level = RowLevel(y, r.sensorHeight) +
                                 ColumnLevel(static_cast<Channel>(c), x, r.sensorWidth, r.mono);
                if (InDisc(disc, x, y)) level = kDiscLevel;
                // Tested after the disc, so the counter box wins where they overlap. The whole box
                // counts as paper; ink is left out of the estimate.
                if (InBox(box, x, y)) level = kPaperLevel;
                fill[c] = Fill(level, r.response[c], r.exposureRatio);
                e.rawMean[c] += fill[c];
            }
            // Binning sums the well fill of four pixels.
            const double sum = r.factor * r.factor * r.gain * 255.0;
            // Each channel is cut at 255 before weighting, so an overexposed one cannot make up
            // for dark ones.
            const double red = std::min(255.0, fill[kRed] * sum * r.wb[0]);
            const double green = std::min(255.0, fill[kGreen] * sum * (r.wb[1] + r.wb[2]) / 2);
            const double blue = std::min(255.0, fill[kBlue] * sum * r.wb[3]);
            // The weights add up to 256, so full white yields exactly 255.
            output += r.mono ? std::min(255.0, fill[kGreen] * sum)
                             : (77 * red + 150 * green + 29 * blue) / 256.0;
        }
    }
    constexpr double kSamples = kGrid * kGrid;
    for (double& m : e.rawMean) m /= kSamples;
    e.brightness = output / kSamples;
    return e;
}

}  // namespace brcamsim
