// Fills one frame of the scene into a caller's buffer: sensor, noise, Bayer, binning, format.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/Noise.h"
#include "sim/Scene.h"

namespace brcamsim {

// Keeps its scratch rows between frames, so a steady stream of frames allocates nothing.
// Not thread-safe: one frame at a time per renderer.
class FrameRenderer {
public:
    // `out` must hold the frame's Geometry(...).Bytes().
    void Render(const RenderSetup& setup, const NoiseTable& noise, uint8_t* out);

private:
    // Mean and spread of the 8-bit output for every scene level of one colour cell.
    struct LutEntry {
        int16_t mean;
        uint16_t sigma16;  // standard deviation in 1/16 steps
    };
    using Lut = std::array<LutEntry, kLevels>;
    // One sensor row over the readout window: gray in plane 0, or R, G, B in planes 0..2.
    struct Row {
        std::array<std::vector<uint8_t>, 3> planes;
    };

    void Prepare(const RenderSetup& setup);
    // Colour frames whose pixels map onto whole cells go cell by cell; the rest row by row.
    void RenderCells(uint8_t* out);
    void RenderRows(uint8_t* out);
    void PackCells(int scale, bool bgr);
    void WritePixelPairs(uint8_t* row, uint32_t offset, uint32_t width) const;
    void BuildLut(Lut& lut, double response, double wb) const;
    void OverlayRow(uint16_t* levels, uint32_t firstX, uint32_t count, uint32_t y) const;
    void FillLevels(uint16_t* levels, const std::vector<uint16_t>& columns, uint32_t firstX,
                    uint32_t count, uint32_t y) const;
    void SampleRow(const Lut& lut, const uint16_t* levels, uint32_t count, uint8_t* out,
                   uint64_t stream) const;
    // Where a row's noise starts: anywhere that leaves `count` samples before the table ends.
    const int16_t* NoiseFor(uint64_t stream, std::size_t count) const;
    void RenderSensorRow(uint32_t y, Row& row);
    void RenderBlockRow(uint32_t blockRow);
    void SumBinned(Row& top, const Row& bottom, uint32_t outWidth) const;
    void WriteRow(const Row& row, uint32_t width, uint8_t* out) const;

    RenderSetup setup_;
    const int16_t* noise_ = nullptr;
    Disc disc_;
    CounterBox box_;
    std::vector<uint8_t> counterMask_;
    std::array<Lut, 4> luts_;  // mono uses [0]; colour R, Gr, Gb, B

    uint32_t columnsWidth_ = 0;
    bool columnsMono_ = true;
    std::vector<uint16_t> monoColumns_;
    std::vector<uint16_t> topColumns_;     // R, Gr alternating along even sensor rows
    std::vector<uint16_t> bottomColumns_;  // Gb, B alternating along odd sensor rows

    std::vector<uint16_t> levels_;
    std::vector<uint16_t> levelsBottom_;
    std::array<std::vector<uint8_t>, 3> block_;  // demosaiced R, G, B per 2 x 2 cell
    std::vector<uint32_t> packed_;  // one output pixel per cell, as the frame stores it
    std::vector<uint8_t> luma_;
    uint32_t blockFirstX_ = 0;
    uint32_t cellCount_ = 0;
    int64_t cachedBlockRow_ = -1;
    Row rowA_;
    Row rowB_;
};

}  // namespace brcamsim
