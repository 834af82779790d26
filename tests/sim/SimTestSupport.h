// Shared helpers of the simulator tests: a fixture that resets the simulator and an open camera.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/BrCamD.h"
#include "sim/SimControl.h"

namespace brcamsim::test {

// Sets an environment variable of this process, which the simulator reads, or removes it when
// `value` is null.
inline void SetEnvironment(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value ? value : "");  // an empty value removes the variable there
#else
    if (value) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
#endif
}

// Closes its handle when the test ends, whatever the test did to it.
class OpenedCamera {
public:
    // Keeps a model already chosen under that name, with whatever SetModel changed in it.
    explicit OpenedCamera(const std::string& model) {
        if (brcamsim::CurrentModel().name != model) brcamsim::SelectModel(model);
        handle_ = OpenCamera(0);
    }
    ~OpenedCamera() {
        if (handle_ != nullptr) CloseCamera(handle_);
    }
    OpenedCamera(const OpenedCamera&) = delete;
    OpenedCamera& operator=(const OpenedCamera&) = delete;

    BrCamHandle get() const { return handle_; }
    operator BrCamHandle() const { return handle_; }

private:
    BrCamHandle handle_ = nullptr;
};

// Every test starts and ends with a simulator in its defaults, with frames delivered back to
// back unless a test asks for pacing.
class SimTest : public ::testing::Test {
protected:
    void SetUp() override {
        brcamsim::Reset();
        brcamsim::SetPaced(false);
    }
    void TearDown() override { brcamsim::Reset(); }
};

struct Frame {
    std::vector<uint8_t> bytes;
    uint32_t delivered = 0;
    uint32_t number = 0;
    int32_t status = 0;
};

// Takes one frame of the size the driver reports.
inline Frame Snapshot(BrCamHandle h, uint32_t timeoutMs = 1000) {
    uint32_t bytes = 0, width = 0, height = 0, pitch = 0;
    Frame f;
    if (!GetPreviewDataSize(h, &bytes, &width, &height, &pitch)) return f;
    f.bytes.assign(bytes, 0);
    f.status = TakeRawSnapshot(h, f.bytes.data(), bytes, &f.delivered, &f.number, timeoutMs);
    return f;
}

// Mean of one byte lane (0..bytesPerPixel-1) over the frame.
inline double LaneMean(const std::vector<uint8_t>& bytes, unsigned bytesPerPixel, unsigned lane) {
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = lane; i < bytes.size(); i += bytesPerPixel, ++n) sum += bytes[i];
    return n == 0 ? 0.0 : sum / n;
}

}  // namespace brcamsim::test
