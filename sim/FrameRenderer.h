// Fills one frame of the scene into a caller's buffer: sensor, noise, Bayer, binning, format.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/Noise.h"
#include "sim/Scene.h"

namespace brcamsim {

// Keeps its tables and scratch rows between frames, so a steady stream of frames allocates
// nothing and repeats only the work that changes from frame to frame: the noise, the disc and the
// counter. What depends on the settings alone (the mean and spread of every background pixel) is
// worked out again only when the settings change.
// Not thread-safe: one frame at a time per renderer.
class FrameRenderer {
public:
    // `out` must hold the frame's Geometry(...).Bytes().
    void Render(const RenderSetup& setup, const NoiseTable& noise, uint8_t* out);

private:
    // Mean and spread of the 8-bit output for every scene level of one colour cell.
    struct LutEntry {
        int16_t mean;
        int16_t sigma16;  // standard deviation in 1/16 steps
    };
    using Lut = std::array<LutEntry, kLevels>;
    // One sensor row over the readout window: gray in plane 0, or R, G, B in planes 0..2.
    struct Row {
        std::array<std::vector<uint8_t>, 3> planes;
    };

    void Prepare(const RenderSetup& setup);
    bool SameBackground(const RenderSetup& setup) const;
    void BuildBackground();
    void BuildLut(Lut& lut, double response, double wb) const;
    // Which of the four tables a sensor pixel reads: mono 0; colour R, Gr, Gb, B.
    int LutIndex(uint32_t x, uint32_t y) const {
        return setup_.mono ? 0 : static_cast<int>((y % 2) * 2 + x % 2);
    }

    // Colour frames whose pixels map onto whole cells go cell by cell; the rest row by row.
    void RenderCells(uint8_t* out);
    void RenderRows(uint8_t* out);
    // Mono frames at full resolution: one sampled sensor row per frame row.
    void RenderMono(uint8_t* out);

    // The sampled sensor row `y` over the readout span (spanWidth_ values from column spanX_).
    void SampleSensorRow(uint32_t y, uint8_t* out);
    // Samples `n` pixels of the given means and spreads; without noise (null) the means alone.
    static void SampleRun(const int16_t* mean, const int16_t* sigma, const int16_t* noise,
                          uint8_t* out, std::size_t n);
    // Samples the pixels of the disc and the counter on row `y` anew over the background, from
    // the same noise (null without noise).
    void OverlayRow(uint32_t y, const int16_t* noise, uint8_t* out);
    // Where a row's noise starts: anywhere that leaves `count` samples before the table ends.
    const int16_t* NoiseFor(uint64_t stream, std::size_t count) const;

    // Colour at full resolution from an even column: a cell row straight into a BGR frame row.
    void WriteCellRow(uint32_t cellRow, uint8_t* row, uint32_t width);
    void RenderBlockRow(uint32_t blockRow);
    void PackCells(int scale, bool bgr);
    void WritePixelPairs(uint8_t* row, uint32_t offset, uint32_t width) const;
    void RenderSensorRow(uint32_t y, Row& row);
    void SumBinned(Row& top, const Row& bottom, uint32_t outWidth) const;
    void WriteRow(const Row& row, uint32_t width, uint8_t* out) const;

    RenderSetup setup_;
    const int16_t* noise_ = nullptr;
    Disc disc_;
    CounterBox box_;
    std::vector<uint8_t> digits_;  // ink of the digits 0..9 for box_
    std::vector<uint8_t> counterMask_;

    // The settings the background below was built for.
    RenderSetup built_;
    bool builtValid_ = false;
    std::array<Lut, 4> luts_;  // mono uses [0]; colour R, Gr, Gb, B
    // The sensor area a frame reads: the window, widened to whole colour cells for colour.
    uint32_t spanX_ = 0;
    uint32_t spanY_ = 0;
    uint32_t spanWidth_ = 0;
    uint32_t spanHeight_ = 0;
    // Background rows, one per distinct row level and cell row parity: the output mean and
    // spread of every pixel of the span. Rows of the span share them through rowSlot_.
    std::vector<int16_t> slotMean_;
    std::vector<int16_t> slotSigma_;
    std::vector<uint32_t> rowSlot_;
    std::vector<int16_t> patchMean_;  // the disc's or the counter's levels on one row
    std::vector<int16_t> patchSigma_;

    std::vector<uint8_t> sensorTop_;
    std::vector<uint8_t> sensorBottom_;
    std::array<std::vector<uint8_t>, 3> block_;  // demosaiced R, G, B per 2 x 2 cell
    std::vector<uint32_t> packed_;  // one output pixel per cell, as the frame stores it
    std::vector<uint8_t> luma_;
    int64_t cachedBlockRow_ = -1;
    Row rowA_;
    Row rowB_;
};

}  // namespace brcamsim
