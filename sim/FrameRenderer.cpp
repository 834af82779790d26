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

// One sensor sample: the level's mean output plus its noise (the spread is 0 without noise).
template <class Lut>
uint8_t Sample(const Lut& lut, int level, int16_t noise) {
    const auto& entry = lut[level];
    return Saturate(entry.mean + ((entry.sigma16 * noise + 32768) >> 16));
}

void Grow(std::vector<uint8_t>& v, std::size_t n) {
    if (v.size() < n) v.resize(n);
}

void Grow(std::vector<uint16_t>& v, std::size_t n) {
    if (v.size() < n) v.resize(n);
}

}  // namespace

void FrameRenderer::Render(const RenderSetup& setup, const NoiseTable& noise, uint8_t* out) {
    Prepare(setup);
    noise_ = noise.Samples();
    const bool cellAligned = setup_.window.x % 2 == 0 && setup_.window.y % 2 == 0;
    if (!setup_.mono && (setup_.factor == 1 || cellAligned)) {
        RenderCells(out);
    } else {
        RenderRows(out);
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
        RenderBlockRow(y / 2);
        PackCells(scale, bgr);
        const uint32_t offset = w.x - blockFirstX_;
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
        previous = row;
        previousCellRow = y / 2;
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
    const std::size_t cells = cellCount_;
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
    const uint32_t w = setup.sensorWidth;
    if (columnsWidth_ != w || columnsMono_ != setup.mono) {
        monoColumns_.resize(w);
        topColumns_.resize(w);
        bottomColumns_.resize(w);
        for (uint32_t x = 0; x < w; ++x) {
            const bool even = x % 2 == 0;
            monoColumns_[x] = ColumnLevel(kGreen, x, w, setup.mono);
            topColumns_[x] = ColumnLevel(even ? kRed : kGreen, x, w, setup.mono);
            bottomColumns_[x] = ColumnLevel(even ? kGreen : kBlue, x, w, setup.mono);
        }
        columnsWidth_ = w;
        columnsMono_ = setup.mono;
    }
    disc_ = DiscAt(setup.frameNumber, setup.sensorWidth, setup.sensorHeight);
    box_ = CounterAt(setup.sensorWidth, setup.sensorHeight);
    DrawCounter(setup.frameNumber, box_, counterMask_);
    if (setup.mono) {
        BuildLut(luts_[0], setup.response[kGreen], 1.0);
    } else {
        BuildLut(luts_[0], setup.response[kRed], setup.wb[0]);
        BuildLut(luts_[1], setup.response[kGreen], setup.wb[1]);
        BuildLut(luts_[2], setup.response[kGreen], setup.wb[2]);
        BuildLut(luts_[3], setup.response[kBlue], setup.wb[3]);
    }
    // Colour cells start on even sensor columns; room for one cell either side of the window.
    const std::size_t span = std::size_t{setup.window.width} + 2;
    Grow(levels_, span);
    Grow(levelsBottom_, span);
    for (auto& plane : block_) Grow(plane, span / 2 + 1);
    if (packed_.size() < span / 2 + 1) packed_.resize(span / 2 + 1);
    Grow(luma_, span / 2 + 1);
    for (Row* row : {&rowA_, &rowB_}) {
        for (auto& plane : row->planes) Grow(plane, setup.window.width);
    }
    cachedBlockRow_ = -1;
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
        lut[level].sigma16 = static_cast<uint16_t>(std::min(65535.0, std::round(sigma * 16)));
    }
}

void FrameRenderer::FillLevels(uint16_t* levels, const std::vector<uint16_t>& columns,
                               uint32_t firstX, uint32_t count, uint32_t y) const {
    const uint16_t row = RowLevel(y, setup_.sensorHeight);
    const uint16_t* col = columns.data() + firstX;
    for (uint32_t i = 0; i < count; ++i) levels[i] = static_cast<uint16_t>(col[i] + row);
    OverlayRow(levels, firstX, count, y);
}

void FrameRenderer::OverlayRow(uint16_t* levels, uint32_t firstX, uint32_t count,
                               uint32_t y) const {
    const int64_t first = firstX;
    const int64_t last = first + count - 1;
    const double dy = y + 0.5 - disc_.cy;
    if (std::abs(dy) < disc_.radius) {
        const double half = std::sqrt(disc_.radius * disc_.radius - dy * dy);
        const int64_t left =
            std::max<int64_t>(first, std::llround(std::ceil(disc_.cx - half - 0.5)));
        const int64_t right =
            std::min<int64_t>(last, std::llround(std::floor(disc_.cx + half - 0.5)));
        for (int64_t x = left; x <= right; ++x) levels[x - first] = kDiscLevel;
    }
    if (y >= box_.y && y < box_.y + box_.height) {
        const uint8_t* ink = counterMask_.data() + std::size_t{y - box_.y} * box_.width;
        const int64_t left = std::max<int64_t>(first, box_.x);
        const int64_t right = std::min<int64_t>(last, int64_t{box_.x} + box_.width - 1);
        for (int64_t x = left; x <= right; ++x) {
            levels[x - first] = ink[x - box_.x] ? kInkLevel : kPaperLevel;
        }
    }
}

const int16_t* FrameRenderer::NoiseFor(uint64_t stream, std::size_t count) const {
    const std::size_t room = NoiseTable::kSize - std::min(count, NoiseTable::kSize);
    return noise_ + Mix64(setup_.seed ^ Mix64(stream)) % (room + 1);
}

void FrameRenderer::SampleRow(const Lut& lut, const uint16_t* levels, uint32_t count, uint8_t* out,
                              uint64_t stream) const {
    const int16_t* noise = NoiseFor(stream, count);
    for (uint32_t i = 0; i < count; ++i) out[i] = Sample(lut, levels[i], noise[i]);
}

void FrameRenderer::RenderSensorRow(uint32_t y, Row& row) {
    const Window& w = setup_.window;
    if (setup_.mono) {
        FillLevels(levels_.data(), monoColumns_, w.x, w.width, y);
        const uint64_t stream = (uint64_t{setup_.frameNumber} << 32) | y;
        SampleRow(luts_[0], levels_.data(), w.width, row.planes[0].data(), stream);
        return;
    }
    RenderBlockRow(y / 2);
    // Nearest-cell demosaic: every pixel of a 2 x 2 cell shows that cell's colour.
    for (int c = 0; c < 3; ++c) {
        const uint8_t* cells = block_[c].data();
        uint8_t* out = row.planes[c].data();
        for (uint32_t i = 0; i < w.width; ++i) out[i] = cells[(w.x + i - blockFirstX_) / 2];
    }
}

void FrameRenderer::RenderBlockRow(uint32_t blockRow) {
    if (cachedBlockRow_ == blockRow) return;
    const Window& w = setup_.window;
    const uint32_t firstX = w.x & ~1u;
    const uint32_t endX = std::min(setup_.sensorWidth, (w.x + w.width + 1) & ~1u);
    const uint32_t count = endX - firstX;
    const uint32_t top = blockRow * 2;
    FillLevels(levels_.data(), topColumns_, firstX, count, top);
    FillLevels(levelsBottom_.data(), bottomColumns_, firstX, count, top + 1);
    const uint16_t* upper = levels_.data();
    const uint16_t* lower = levelsBottom_.data();
    uint8_t* r = block_[kRed].data();
    uint8_t* g = block_[kGreen].data();
    uint8_t* b = block_[kBlue].data();
    const uint64_t stream = (uint64_t{setup_.frameNumber} << 32) | top;
    const int16_t* noise = NoiseFor(stream, 2 * std::size_t{count});
    // Each cell holds R and Gr above, Gb and B below; the greens average into one.
    for (uint32_t cell = 0; cell < count / 2; ++cell) {
        const uint32_t x = 2 * cell;
        const int16_t* n = noise + 4 * std::size_t{cell};
        r[cell] = Sample(luts_[0], upper[x], n[0]);
        const int gr = Sample(luts_[1], upper[x + 1], n[1]);
        const int gb = Sample(luts_[2], lower[x], n[2]);
        b[cell] = Sample(luts_[3], lower[x + 1], n[3]);
        g[cell] = static_cast<uint8_t>((gr + gb + 1) / 2);
    }
    blockFirstX_ = firstX;
    cellCount_ = count / 2;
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
