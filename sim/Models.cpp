// The built-in camera models and the consistency check every model must pass.
#include "sim/Models.h"

#include <cmath>
#include <limits>

namespace brcamsim {
namespace {

// Builds three fixed camera models, keeps them in one shared table and finds them by name. A field
// that a builder leaves out keeps its default from Model, such as the white-balance range
// 128..640. IsConsistent is a separate test put together from the small range checks above it; the
// table and the lookup do not run it, so edited numbers here have to satisfy it on their own.
Model MonoModel() {
    Model m;
    m.name = "mono";
    m.productName = "BRC-M1310 Monochrome";
    m.colorArray = 1;
    m.roiCount = 8;
    m.sensorWidth = 1280;
    m.sensorHeight = 1024;
    m.binningSupported = true;
    m.gainLow = 128;
    m.gainHigh = 640;
    m.gainUnity = 128;
    m.defaultGain = 128;
    m.minExposureClock = 32;  // 1 us clocks: 0.032 ms shortest
    m.maxExposureClock = 200000;
    m.defaultExposureClock = 10000;
    m.secondsPerClock = {1e-6, 2e-6, 4e-6};
    m.framesPerSecond = {60.0, 30.0, 15.0};
    m.clockFrequency = 48000000;
    m.channelResponse = {1.0, 1.0, 1.0};
    m.fullWellElectrons = 12000;
    m.readNoiseElectrons = 6;
    return m;
}

Model ColorModel() {
    Model m;
    m.name = "color";
    m.productName = "BRC-C2010 Color";
    m.colorArray = 2;
    m.roiCount = 1;
    m.sensorWidth = 1600;
    m.sensorHeight = 1200;
    m.binningSupported = false;
    m.gainLow = 128;
    m.gainHigh = 512;
    m.gainUnity = 128;
    m.defaultGain = 128;
    // Exposure counts ticks of the pixel clock itself, 37.125 MHz at the reference speed.
    const double tick = 1.0 / 37125000.0;
    m.minExposureClock = 1;
    m.maxExposureClock = 7425000;
    // At the reference speed 371250 ticks last 10 ms, equal to the default
    // fullScaleExposureSeconds, so the exposure ratio starts at 1. The maximum of 7425000 ticks
    // lasts 0.2 s.
    m.defaultExposureClock = 371250;
    m.secondsPerClock = {tick, 2 * tick, 4 * tick};
    m.framesPerSecond = {30.0, 15.0, 7.5};
    m.clockFrequency = 37125000;
    // These gains undo channelResponse: red 400 / 256 * 0.64 = 1.0 and blue 328 / 256 * 0.78 =
    // 0.999. Change both together, or grey areas take on a tint.
    m.defaultWbGains = {400, 256, 256, 328};
    m.channelResponse = {0.64, 1.0, 0.78};
    m.fullWellElectrons = 10000;
    m.readNoiseElectrons = 8;
    return m;
}

Model ColorRoiModel() {
    Model m;
    m.name = "color-roi";
    m.productName = "BRC-C1920R Color ROI";
    m.colorArray = 2;
    m.roiCount = 4;
    m.sensorWidth = 1920;
    m.sensorHeight = 1200;
    m.binningSupported = true;
    m.gainLow = 160;
    m.gainHigh = 640;
    // Gain factors are relative to this value, so the range 160..640 amplifies by 1 to 4.
    m.gainUnity = 160;
    m.defaultGain = 160;
    m.minExposureClock = 64;  // 0.5 us clocks: 0.032 ms shortest
    m.maxExposureClock = 400000;
    m.defaultExposureClock = 20000;
    m.secondsPerClock = {0.5e-6, 1e-6, 2e-6};
    m.framesPerSecond = {40.0, 20.0, 10.0};
    m.clockFrequency = 72000000;
    m.defaultWbGains = {382, 256, 256, 351};
    m.channelResponse = {0.67, 1.0, 0.73};
    m.fullWellElectrons = 11000;
    m.readNoiseElectrons = 5;
    return m;
}

bool Positive(double v) { return std::isfinite(v) && v > 0.0; }

bool InRange(uint16_t v, uint16_t low, uint16_t high) { return v >= low && v <= high; }

bool GainsInRange(const WhiteBalanceGains& g, uint16_t low, uint16_t high) {
    return InRange(g.r, low, high) && InRange(g.gr, low, high) && InRange(g.gb, low, high) &&
           InRange(g.b, low, high);
}

// Even sides keep the 2 x 2 colour cells and binning blocks whole. The byte count assumes 4 bytes
// per pixel and is computed in 64 bits; 16384 x 16384 gives 2^30 bytes, which a 32-bit frame size
// still holds.
bool SensorFits(const Model& m) {
    constexpr uint32_t kLargest = 16384;
    const uint64_t frameBytes = uint64_t{m.sensorWidth} * m.sensorHeight * 4;
    return m.sensorWidth >= 2 && m.sensorHeight >= 2 && m.sensorWidth <= kLargest &&
           m.sensorHeight <= kLargest && m.sensorWidth % 2 == 0 && m.sensorHeight % 2 == 0 &&
           frameBytes <= std::numeric_limits<uint32_t>::max();
}

bool ClocksFit(const Model& m) {
    for (int mode = 0; mode < 3; ++mode) {
        if (!Positive(m.secondsPerClock[mode]) || !Positive(m.framesPerSecond[mode])) return false;
    }
    // Ordering min, default and max also proves that the range is not empty, and a minimum of 1
    // rules out a zero exposure.
    return m.minExposureClock >= 1 && m.minExposureClock <= m.defaultExposureClock &&
           m.defaultExposureClock <= m.maxExposureClock;
}

// The full-scale exposure must be above zero because MakeRenderSetup divides by it. Read noise may
// be exactly zero.
bool PhysicsFit(const Model& m) {
    for (double r : m.channelResponse) {
        if (!Positive(r)) return false;
    }
    return Positive(m.fullScaleExposureSeconds) && Positive(m.fullWellElectrons) &&
           std::isfinite(m.readNoiseElectrons) && m.readNoiseElectrons >= 0.0;
}

}  // namespace

const std::vector<Model>& BuiltInModels() {
    // Built once, on the first call, even if several threads arrive together; the returned
    // reference stays valid afterwards.
    static const std::vector<Model> models{MonoModel(), ColorModel(), ColorRoiModel()};
    return models;
}

std::optional<Model> BuiltInModel(const std::string& name) {
    for (const Model& m : BuiltInModels()) {
        // Returns a copy, so a caller can edit the result without touching the shared table.
        if (m.name == name) return m;
    }
    return std::nullopt;
}

bool IsConsistent(const Model& m) {
    // gainUnity is a divisor in MakeRenderSetup, hence the test against zero; it need not lie
    // within gainLow..gainHigh.
    return !m.productName.empty() && m.productName.size() < 255 && m.roiCount >= 1 &&
           SensorFits(m) && m.gainLow <= m.gainHigh && m.gainUnity > 0 &&
           InRange(m.defaultGain, m.gainLow, m.gainHigh) && ClocksFit(m) && m.wbGainLow > 0 &&
           m.wbGainLow <= m.wbGainHigh &&
           GainsInRange(m.defaultWbGains, m.wbGainLow, m.wbGainHigh) && PhysicsFit(m);
}

}  // namespace brcamsim
