// One open camera: its settings, its frame timing and the snapshot that waits for a frame.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "driver/BrCamD.h"
#include "sim/DeviceState.h"
#include "sim/FramePacer.h"
#include "sim/FrameRenderer.h"
#include "sim/Noise.h"
#include "sim/SimControl.h"

namespace brcamsim {

class SimulatedCamera {
public:
    SimulatedCamera(BrCamHandle handle, const Model& model, bool paced,
                    std::shared_ptr<const NoiseTable> noise);

    BrCamHandle Handle() const { return handle_; }
    std::string ModelName() const;

    // Runs `read` on the settings while they are locked and returns its result.
    template <class F>
    auto Read(F&& read) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return read(static_cast<const DeviceSettings&>(settings_));
    }

    // Runs `change` on the settings while they are locked; when it returns true, frames are
    // re-timed for the new frame period.
    template <class F>
    bool Change(F&& change) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!change(settings_)) return false;
        Retime();
        return true;
    }

    bool SetWhiteBalanceMode(uint8_t mode);

    // Waits (sleeping) for the next frame, at most `timeoutMs`, and fills it into `buffer`.
    bool TakeSnapshot(void* buffer, uint32_t bufferBytes, uint32_t* bytesDelivered,
                      uint32_t* frameNumber, uint32_t timeoutMs);

    // Makes every waiting and later call on this camera fail.
    void Close();

    void AdoptModel(const Model& model);
    void SetPaced(bool paced);
    void SetNoise(std::shared_ptr<const NoiseTable> noise);
    bool ForceRawMode(RawMode mode, uint32_t value);
    DriverState State() const;
    uint32_t LastFrameNumber() const;

private:
    void Retime();
    void RunAutomatics(uint32_t frameNumber);
    SceneEstimate Estimate(uint32_t frameNumber) const;

    const BrCamHandle handle_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    DeviceSettings settings_;
    FramePacer pacer_;
    double periodSeconds_;
    uint64_t timing_ = 0;  // bumped whenever frame times change, to wake waiting snapshots
    bool paced_;
    bool closed_ = false;
    std::shared_ptr<const NoiseTable> noise_;

    std::mutex renderMutex_;  // one fill at a time through the renderer's scratch rows
    FrameRenderer renderer_;
};

}  // namespace brcamsim
