// Fills one frame of the scene into a caller's buffer: sensor, noise, Bayer, binning, format.
#include "sim/FrameRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "The packed BGR words assume a little-endian machine."
#endif

namespace brcamsim {
namespace {

uint8_t Saturate(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// One sensor sample per pixel: the mean output plus the spread times a normal noise sample (in
// 1/4096 of a standard deviation, the spread in 1/16 steps, so the product is in 1/65536), the
// sum rounded and saturated to 8 bits. Written in 16-bit lanes so that the compiler turns it into
// vector multiplies: the rounded product is the high half plus the top bit of the low half.
void SampleSpan(const int16_t* mean, const int16_t* sigma, const int16_t* noise, uint8_t* out,
                std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const auto high = static_cast<int16_t>((int32_t{sigma[i]} * noise[i]) >> 16);
        const auto low = static_cast<uint16_t>(static_cast<uint16_t>(sigma[i]) *
                                               static_cast<uint16_t>(noise[i]));
        auto v = static_cast<int16_t>(mean[i] + high + (low >> 15));
        v = v < 0 ? int16_t{0} : v;
        v = v > 255 ? int16_t{255} : v;
        out[i] = static_cast<uint8_t>(v);
    }
}

// The same without noise.
void SaturateSpan(const int16_t* mean, uint8_t* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        int16_t v = mean[i];
        v = v < 0 ? int16_t{0} : v;
        v = v > 255 ? int16_t{255} : v;
        out[i] = static_cast<uint8_t>(v);
    }
}

void Grow(std::vector<uint8_t>& v, std::size_t n) {
    if (v.size() < n) v.resize(n);
}

bool SameWindow(const Window& a, const Window& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

}  // namespace

void FrameRenderer::Render(const RenderSetup& setup, const NoiseTable& noise, uint8_t* out) {
    noise_ = noise.Samples();
    Prepare(setup);
    const bool cellAligned = setup_.window.x % 2 == 0 && setup_.window.y % 2 == 0;
    if (setup_.mono && setup_.factor == 1) {
        RenderMono(out);
    } else if (!setup_.mono && (setup_.factor == 1 || cellAligned)) {
        RenderCells(out);
    } else {
        RenderRows(out);
    }
}

void FrameRenderer::RenderMono(uint8_t* out) {
    const Window& w = setup_.window;
    const bool bgr = setup_.pixelFormat == kPixelFormatBgr32;
    const std::size_t pitch = std::size_t{w.width} * (bgr ? 4 : 1);
    for (uint32_t oy = 0; oy < w.height; ++oy) {
        uint8_t* row = out + oy * pitch;
        if (!bgr) {
            SampleSensorRow(w.y + oy, row);
            continue;
        }
        SampleSensorRow(w.y + oy, sensorTop_.data());
        const uint8_t* gray = sensorTop_.data();
        for (uint32_t i = 0; i < w.width; ++i) {
            const uint32_t pixel = gray[i] * 0x010101u;  // blue, green, red, zero
            std::memcpy(row + 4 * std::size_t{i}, &pixel, 4);
        }
    }
}

void FrameRenderer::RenderRows(uint8_t* out) {
    const uint32_t factor = setup_.factor;
    const uint32_t outWidth = setup_.window.width / factor;
    const uint32_t outHeight = setup_.window.height / factor;
    const uint32_t bytesPerPixel = setup_.pixelFormat == kPixelFormatBgr32 ? 4 : 1;
    const std::size_t pitch = std::size_t{outWidth} * bytesPerPixel;
    for (uint32_t oy = 0; oy < outHeight; ++oy) {
        const uint32_t y = setup_.window.y + oy * factor;
        RenderSensorRow(y, rowA_);
        if (factor == 2) {
            RenderSensorRow(y + 1, rowB_);
            SumBinned(rowA_, rowB_, outWidth);
        }
        WriteRow(rowA_, outWidth, out + oy * pitch);
    }
}

void FrameRenderer::RenderCells(uint8_t* out) {
    const Window& w = setup_.window;
    const uint32_t factor = setup_.factor;
    const uint32_t outWidth = w.width / factor;
    const uint32_t outHeight = w.height / factor;
    const bool bgr = setup_.pixelFormat == kPixelFormatBgr32;
    const std::size_t pitch = std::size_t{outWidth} * (bgr ? 4 : 1);
    // Binning adds the four pixels of a cell, which all show the cell's colour.
    const int scale = factor == 2 ? 4 : 1;
    const uint32_t offset = w.x - spanX_;  // the window's first column within the cell span
    const uint8_t* previous = nullptr;
    int64_t previousCellRow = -1;
    for (uint32_t oy = 0; oy < outHeight; ++oy) {
        const uint32_t y = w.y + oy * factor;
        uint8_t* row = out + oy * pitch;
        // Both sensor rows of a cell row look the same: the second is a copy of the first.
        if (y / 2 == previousCellRow) {
            std::memcpy(row, previous, pitch);
            continue;
        }
        previous = row;
        previousCellRow = y / 2;
        if (bgr && factor == 1 && offset == 0) {
            WriteCellRow(y / 2, row, outWidth);
            continue;
        }
        RenderBlockRow(y / 2);
        PackCells(scale, bgr);
        if (bgr && factor == 1) {
            WritePixelPairs(row, offset, outWidth);
        } else if (bgr) {
            for (uint32_t i = 0; i < outWidth; ++i) {
                std::memcpy(row + 4 * std::size_t{i}, &packed_[(offset + i * factor) / 2], 4);
            }
        } else {
            const uint8_t* luma = luma_.data();
            for (uint32_t i = 0; i < outWidth; ++i) row[i] = luma[(offset + i * factor) / 2];
        }
    }
}

void FrameRenderer::WriteCellRow(uint32_t cellRow, uint8_t* row, uint32_t width) {
    SampleSensorRow(2 * cellRow, sensorTop_.data());
    SampleSensorRow(2 * cellRow + 1, sensorBottom_.data());
    const uint8_t* upper = sensorTop_.data();
    const uint8_t* lower = sensorBottom_.data();
    // Each cell holds R and Gr above, Gb and B below; the greens average into one. Both pixels
    // of the cell show its colour: bytes blue, green, red, zero, assembled little-endian.
    auto pixel = [&](uint32_t cell) {
        const uint32_t r = upper[2 * cell];
        const uint32_t g = (upper[2 * cell + 1] + lower[2 * cell] + 1) / 2;
        const uint32_t b = lower[2 * cell + 1];
        return b | g << 8 | r << 16;
    };
    const uint32_t pairs = width / 2;
    for (uint32_t cell = 0; cell < pairs; ++cell) {
        const uint64_t p = pixel(cell);
        const uint64_t pair = p | p << 32;
        std::memcpy(row + 8 * std::size_t{cell}, &pair, 8);
    }
    if (width % 2 == 1) {
        const uint32_t p = pixel(pairs);
        std::memcpy(row + 8 * std::size_t{pairs}, &p, 4);
    }
}

void FrameRenderer::WritePixelPairs(uint8_t* row, uint32_t offset, uint32_t width) const {
    // Pixels `offset` .. `offset + width` of the cell row, two pixels per cell.
    uint32_t i = 0;
    uint32_t cell = offset / 2;
    if (offset % 2 == 1 && width > 0) {
        std::memcpy(row, &packed_[cell++], 4);
        i = 1;
    }
    for (; i + 1 < width; i += 2, ++cell) {
        const uint64_t pixel = packed_[cell];
        const uint64_t pair = pixel | pixel << 32;
        std::memcpy(row + 4 * std::size_t{i}, &pair, 8);
    }
    if (i < width) std::memcpy(row + 4 * std::size_t{i}, &packed_[cell], 4);
}

void FrameRenderer::PackCells(int scale, bool bgr) {
    const std::size_t cells = spanWidth_ / 2;
    const uint8_t* r = block_[kRed].data();
    const uint8_t* g = block_[kGreen].data();
    const uint8_t* b = block_[kBlue].data();
    auto scaled = [scale](uint8_t v) { return static_cast<uint32_t>(std::min(255, v * scale)); };
    if (bgr) {
        // Bytes in memory: blue, green, red, zero; assembled as a little-endian word.
        for (std::size_t c = 0; c < cells; ++c) {
            packed_[c] = scaled(b[c]) | scaled(g[c]) << 8 | scaled(r[c]) << 16;
        }
    } else {
        for (std::size_t c = 0; c < cells; ++c) {
            luma_[c] = static_cast<uint8_t>(
                (77 * scaled(r[c]) + 150 * scaled(g[c]) + 29 * scaled(b[c])) >> 8);
        }
    }
}

void FrameRenderer::Prepare(const RenderSetup& setup) {
    setup_ = setup;
    if (!SameBackground(setup)) BuildBackground();
    disc_ = DiscAt(setup.frameNumber, setup.sensorWidth, setup.sensorHeight);
    DrawCounter(setup.frameNumber, box_, digits_, counterMask_);
    cachedBlockRow_ = -1;
}

bool FrameRenderer::SameBackground(const RenderSetup& s) const {
    const RenderSetup& b = built_;
    return builtValid_ && s.sensorWidth == b.sensorWidth && s.sensorHeight == b.sensorHeight &&
           s.mono == b.mono && SameWindow(s.window, b.window) &&
           s.exposureRatio == b.exposureRatio && s.gain == b.gain && s.wb == b.wb &&
           s.response == b.response && s.fullWell == b.fullWell && s.readNoise == b.readNoise &&
           s.noise == b.noise;
}

void FrameRenderer::BuildBackground() {
    const RenderSetup& s = setup_;
    if (s.mono) {
        BuildLut(luts_[0], s.response[kGreen], 1.0);
    } else {
        BuildLut(luts_[0], s.response[kRed], s.wb[0]);
        BuildLut(luts_[1], s.response[kGreen], s.wb[1]);
        BuildLut(luts_[2], s.response[kGreen], s.wb[2]);
        BuildLut(luts_[3], s.response[kBlue], s.wb[3]);
    }
    const Window& w = s.window;
    if (s.mono) {
        spanX_ = w.x;
        spanY_ = w.y;
        spanWidth_ = w.width;
        spanHeight_ = w.height;
    } else {
        // Colour cells start on even sensor columns and rows; the sensor's size is even.
        spanX_ = w.x & ~1u;
        spanY_ = w.y & ~1u;
        spanWidth_ = std::min(s.sensorWidth, (w.x + w.width + 1) & ~1u) - spanX_;
        spanHeight_ = std::min(s.sensorHeight, (w.y + w.height + 1) & ~1u) - spanY_;
    }
    // Scene level of every span column, for even and for odd sensor rows.
    std::array<std::vector<uint16_t>, 2> columns;
    for (uint32_t parity = 0; parity < 2; ++parity) {
        columns[parity].resize(spanWidth_);
        for (uint32_t i = 0; i < spanWidth_; ++i) {
            const uint32_t x = spanX_ + i;
            const bool even = x % 2 == 0;
            const Channel c = parity == 0 ? (even ? kRed : kGreen) : (even ? kGreen : kBlue);
            columns[parity][i] = ColumnLevel(s.mono ? kGreen : c, x, s.sensorWidth, s.mono);
        }
    }
    // The row level only grows down the sensor, so rows that share a background row follow one
    // another (every second row for colour, whose even and odd rows see different cells).
    rowSlot_.resize(spanHeight_);
    std::array<int, 2> lastLevel{-1, -1};
    std::array<uint32_t, 2> lastSlot{};
    uint32_t slots = 0;
    for (uint32_t j = 0; j < spanHeight_; ++j) {
        const uint32_t y = spanY_ + j;
        const uint32_t parity = s.mono ? 0 : y % 2;
        const int level = RowLevel(y, s.sensorHeight);
        if (level != lastLevel[parity]) {
            lastLevel[parity] = level;
            lastSlot[parity] = slots++;
        }
        rowSlot_[j] = lastSlot[parity];
    }
    slotMean_.resize(std::size_t{slots} * spanWidth_);
    slotSigma_.resize(std::size_t{slots} * spanWidth_);
    uint32_t filled = 0;
    for (uint32_t j = 0; j < spanHeight_; ++j) {
        if (rowSlot_[j] != filled) continue;  // a slot filled for an earlier row
        const uint32_t y = spanY_ + j;
        const uint32_t parity = s.mono ? 0 : y % 2;
        const int level = RowLevel(y, s.sensorHeight);
        int16_t* mean = slotMean_.data() + std::size_t{filled} * spanWidth_;
        int16_t* sigma = slotSigma_.data() + std::size_t{filled} * spanWidth_;
        for (uint32_t i = 0; i < spanWidth_; ++i) {
            const LutEntry& e = luts_[LutIndex(spanX_ + i, y)][columns[parity][i] + level];
            mean[i] = e.mean;
            sigma[i] = e.sigma16;
        }
        ++filled;
    }
    // Scratch rows: their sizes follow the span and the window, so they change only here.
    Grow(sensorTop_, spanWidth_);
    Grow(sensorBottom_, spanWidth_);
    if (patchMean_.size() < spanWidth_) patchMean_.resize(spanWidth_);
    if (patchSigma_.size() < spanWidth_) patchSigma_.resize(spanWidth_);
    const std::size_t cells = spanWidth_ / 2 + 1;
    for (auto& plane : block_) Grow(plane, cells);
    if (packed_.size() < cells) packed_.resize(cells);
    Grow(luma_, cells);
    for (Row* row : {&rowA_, &rowB_}) {
        for (auto& plane : row->planes) Grow(plane, w.width);
    }
    box_ = CounterAt(s.sensorWidth, s.sensorHeight);
    digits_ = DrawDigits(box_);
    counterMask_.clear();
    built_ = s;
    builtValid_ = true;
}

void FrameRenderer::BuildLut(Lut& lut, double response, double wb) const {
    const RenderSetup& s = setup_;
    const double dnPerElectron = 255.0 / s.fullWell * s.gain * wb;
    const double read2 = s.readNoise * s.readNoise;
    for (int level = 0; level < kLevels; ++level) {
        const double electrons =
            std::min(s.fullWell, level / 1023.0 * response * s.exposureRatio * s.fullWell);
        const double mean = electrons * dnPerElectron;
        const double sigma = s.noise ? std::sqrt(electrons + read2) * dnPerElectron : 0.0;
        lut[level].mean = static_cast<int16_t>(std::min(4095.0, std::round(mean)));
        // A spread beyond 2047 output steps drowns any 8-bit scene alike; 16 bits hold it.
        lut[level].sigma16 = static_cast<int16_t>(std::min(32767.0, std::round(sigma * 16)));
    }
}

const int16_t* FrameRenderer::NoiseFor(uint64_t stream, std::size_t count) const {
    const std::size_t room = NoiseTable::kSize - std::min(count, NoiseTable::kSize);
    return noise_ + Mix64(setup_.seed ^ Mix64(stream)) % (room + 1);
}

void FrameRenderer::SampleSensorRow(uint32_t y, uint8_t* out) {
    const std::size_t n = spanWidth_;
    const std::size_t slot = rowSlot_[y - spanY_];
    const int16_t* noise =
        setup_.noise ? NoiseFor((uint64_t{setup_.frameNumber} << 32) | y, n) : nullptr;
    SampleRun(slotMean_.data() + slot * n, slotSigma_.data() + slot * n, noise, out, n);
    OverlayRow(y, noise, out);
}

void FrameRenderer::SampleRun(const int16_t* mean, const int16_t* sigma, const int16_t* noise,
                              uint8_t* out, std::size_t n) {
    if (noise != nullptr) {
        SampleSpan(mean, sigma, noise, out, n);
    } else {
        SaturateSpan(mean, out, n);
    }
}

void FrameRenderer::OverlayRow(uint32_t y, const int16_t* noise, uint8_t* out) {
    const int64_t first = spanX_;
    const int64_t last = first + spanWidth_ - 1;
    // Even and odd columns of this row read different tables on a colour sensor; a mono row
    // reads one, and its runs are plain fills and selects that the compiler vectorises.
    const Lut& even = luts_[LutIndex(0, y)];
    const Lut& odd = luts_[LutIndex(1, y)];
    int16_t* mean = patchMean_.data();
    int16_t* sigma = patchSigma_.data();
    // Samples columns left..right anew from the levels laid into mean and sigma.
    auto resample = [&](int64_t left, int64_t right) {
        const auto at = static_cast<std::size_t>(left - first);
        SampleRun(mean, sigma, noise != nullptr ? noise + at : nullptr, out + at,
                  static_cast<std::size_t>(right - left + 1));
    };
    const double dy = y + 0.5 - disc_.cy;
    if (std::abs(dy) < disc_.radius) {
        const double half = std::sqrt(disc_.radius * disc_.radius - dy * dy);
        const int64_t left =
            std::max<int64_t>(first, std::llround(std::ceil(disc_.cx - half - 0.5)));
        const int64_t right =
            std::min<int64_t>(last, std::llround(std::floor(disc_.cx + half - 0.5)));
        if (left <= right && setup_.mono) {
            const auto count = static_cast<std::size_t>(right - left + 1);
            std::fill_n(mean, count, even[kDiscLevel].mean);
            std::fill_n(sigma, count, even[kDiscLevel].sigma16);
            resample(left, right);
        } else if (left <= right) {
            for (int64_t x = left; x <= right; ++x) {
                const LutEntry& e = (x % 2 == 0 ? even : odd)[kDiscLevel];
                mean[x - left] = e.mean;
                sigma[x - left] = e.sigma16;
            }
            resample(left, right);
        }
    }
    // The counter lies over the disc where the two meet.
    if (y >= box_.y && y < box_.y + box_.height) {
        const uint8_t* ink = counterMask_.data() + std::size_t{y - box_.y} * box_.width - box_.x;
        const int64_t left = std::max<int64_t>(first, box_.x);
        const int64_t right = std::min<int64_t>(last, int64_t{box_.x} + box_.width - 1);
        if (left <= right) {
            if (setup_.mono) {
                const LutEntry inked = even[kInkLevel];
                const LutEntry paper = even[kPaperLevel];
                for (int64_t x = left; x <= right; ++x) {
                    const bool on = ink[x] != 0;
                    mean[x - left] = on ? inked.mean : paper.mean;
                    sigma[x - left] = on ? inked.sigma16 : paper.sigma16;
                }
            } else {
                for (int64_t x = left; x <= right; ++x) {
                    const LutEntry& e = (x % 2 == 0 ? even : odd)[ink[x] ? kInkLevel : kPaperLevel];
                    mean[x - left] = e.mean;
                    sigma[x - left] = e.sigma16;
                }
            }
            resample(left, right);
        }
    }
}

void FrameRenderer::RenderSensorRow(uint32_t y, Row& row) {
    const Window& w = setup_.window;
    if (setup_.mono) {
        SampleSensorRow(y, row.planes[0].data());
        return;
    }
    RenderBlockRow(y / 2);
    // Nearest-cell demosaic: every pixel of a 2 x 2 cell shows that cell's colour.
    for (int c = 0; c < 3; ++c) {
        const uint8_t* cells = block_[c].data();
        uint8_t* out = row.planes[c].data();
        for (uint32_t i = 0; i < w.width; ++i) out[i] = cells[(w.x + i - spanX_) / 2];
    }
}

void FrameRenderer::RenderBlockRow(uint32_t blockRow) {
    if (cachedBlockRow_ == blockRow) return;
    const uint32_t top = blockRow * 2;
    SampleSensorRow(top, sensorTop_.data());
    SampleSensorRow(top + 1, sensorBottom_.data());
    const uint8_t* upper = sensorTop_.data();
    const uint8_t* lower = sensorBottom_.data();
    uint8_t* r = block_[kRed].data();
    uint8_t* g = block_[kGreen].data();
    uint8_t* b = block_[kBlue].data();
    // Each cell holds R and Gr above, Gb and B below; the greens average into one.
    const uint32_t cells = spanWidth_ / 2;
    for (uint32_t cell = 0; cell < cells; ++cell) {
        r[cell] = upper[2 * cell];
        g[cell] = static_cast<uint8_t>((upper[2 * cell + 1] + lower[2 * cell] + 1) / 2);
        b[cell] = lower[2 * cell + 1];
    }
    cachedBlockRow_ = blockRow;
}

void FrameRenderer::SumBinned(Row& top, const Row& bottom, uint32_t outWidth) const {
    const int planes = setup_.mono ? 1 : 3;
    for (int c = 0; c < planes; ++c) {
        uint8_t* t = top.planes[c].data();
        const uint8_t* u = bottom.planes[c].data();
        for (uint32_t i = 0; i < outWidth; ++i) {
            const int sum = t[2 * i] + t[2 * i + 1] + u[2 * i] + u[2 * i + 1];
            t[i] = Saturate(sum);
        }
    }
}

void FrameRenderer::WriteRow(const Row& row, uint32_t width, uint8_t* out) const {
    const uint8_t* r = row.planes[setup_.mono ? 0 : kRed].data();
    const uint8_t* g = row.planes[setup_.mono ? 0 : kGreen].data();
    const uint8_t* b = row.planes[setup_.mono ? 0 : kBlue].data();
    if (setup_.pixelFormat == kPixelFormatBgr32) {
        for (uint32_t i = 0; i < width; ++i) {
            out[4 * i + 0] = b[i];
            out[4 * i + 1] = g[i];
            out[4 * i + 2] = r[i];
            out[4 * i + 3] = 0;
        }
    } else if (setup_.mono) {
        std::memcpy(out, r, width);
    } else {
        for (uint32_t i = 0; i < width; ++i) {
            out[i] = static_cast<uint8_t>((77 * r[i] + 150 * g[i] + 29 * b[i]) >> 8);
        }
    }
}

}  // namespace brcamsim
