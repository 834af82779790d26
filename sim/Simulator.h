// The process-wide simulator: open cameras by handle, the chosen model, pacing, noise, journal.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/CallLog.h"
#include "sim/EnvironmentFaults.h"
#include "sim/Noise.h"
#include "sim/SimControl.h"
#include "sim/SimulatedCamera.h"

namespace brcamsim {

class Simulator {
public:
    static Simulator& Instance();

    CallLog& Calls() { return calls_; }

    // A new camera of the chosen model, or null when the chosen model is unknown.
    BrCamHandle Open();
    // Reads BRCAMD_FAIL and BRCAMD_DELAY again (EnvironmentFaults); OpenCamera calls it first.
    void ArmEnvironmentFaults();
    bool Close(BrCamHandle handle);
    // Handles are tokens, never dereferenced: unknown, closed and stale ones find nothing.
    std::shared_ptr<SimulatedCamera> Find(BrCamHandle handle) const;
    std::shared_ptr<SimulatedCamera> Latest() const;
    unsigned OpenCount() const;

    void Reset();
    bool SelectModel(const std::string& name);
    Model CurrentModel() const;
    bool SetModel(const Model& model);
    void SetPaced(bool paced);
    bool Paced() const;
    void SetSeed(uint64_t seed);

    void CountDelivered() { delivered_.fetch_add(1, std::memory_order_relaxed); }
    uint64_t Delivered() const { return delivered_.load(std::memory_order_relaxed); }

private:
    Simulator();
    std::optional<Model> ModelForOpen() const;
    bool PacedForOpen() const;
    void CloseAllLocked();

    static constexpr uint64_t kDefaultSeed = 1;

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<SimulatedCamera>> cameras_;  // in the order they were opened
    uintptr_t nextHandle_ = 0x5100;  // never reused, so old handles stay stale
    std::optional<Model> model_;
    std::optional<bool> paced_;
    std::shared_ptr<const NoiseTable> noise_;
    std::atomic<uint64_t> delivered_{0};
    CallLog calls_;
    EnvironmentFaults environmentFaults_;
};

}  // namespace brcamsim
