// Setting up the simulated camera and the adapter's camera for a benchmark.
#pragma once

#include <memory>
#include <string>

#include "bench/BenchHost.h"
#include "driver/BrCamD.h"
#include "host/Device.h"

// The simulated model and frame size a benchmark runs with.
struct FrameSetup {
    std::string model;  // "mono" (8-bit pixels) or "color" (32-bit BGR pixels)
    unsigned width = 0;
    unsigned height = 0;

    unsigned BytesPerPixel() const { return model == "mono" ? 1 : 4; }
    std::size_t FrameBytes() const { return std::size_t{width} * height * BytesPerPixel(); }
};

// Resets the simulator to the model and size, noise-free and unpaced. False when the simulator
// refuses the model.
bool PrepareSimulator(const FrameSetup& setup);

// The adapter's camera created through the module's factory, with its host attached and
// initialized; deleted through the factory again.
class BenchCamera {
public:
    explicit BenchCamera(const FrameSetup& setup);
    ~BenchCamera();
    BenchCamera(const BenchCamera&) = delete;
    BenchCamera& operator=(const BenchCamera&) = delete;

    // Empty when the camera could not be created or initialized.
    const std::string& Error() const { return error; }
    dev::Camera& Camera() { return *camera; }
    BenchHost& Host() { return host; }

private:
    BenchHost host;
    dev::Camera* camera = nullptr;
    std::string error;
};

// The simulated driver opened directly, for the baselines: they ask it for the same frames.
class BenchDriver {
public:
    explicit BenchDriver(const FrameSetup& setup);
    ~BenchDriver();
    BenchDriver(const BenchDriver&) = delete;
    BenchDriver& operator=(const BenchDriver&) = delete;

    bool IsOpen() const { return handle != nullptr; }
    // One frame into `buffer`, as the camera asks for it; false when the driver fails.
    bool Fill(unsigned char* buffer, std::size_t bytes);

private:
    BrCamHandle handle = nullptr;
};
