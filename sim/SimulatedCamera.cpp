// One open camera: its settings, its frame timing and the snapshot that waits for a frame.
#include "sim/SimulatedCamera.h"

#include <algorithm>
#include <utility>

#include "sim/AutoControl.h"
#include "sim/Simulator.h"

namespace brcamsim {

// Waits for frames on a simulated clock, renders them and steps the automatic controls.
// TakeSnapshot picks a frame from pacer_, sleeps until it is due, copies what rendering needs,
// renders unlocked, then locks again for RunAutomatics, whose results reach later frames only.
// mutex_ guards the settings, pacer, noise pointer and flags; Retime, Estimate and RunAutomatics
// expect it held. A change to frame times must bump timing_ and notify wake_, or sleepers keep an
// old due time. settings_ must stay declared ahead of pacer_ and periodSeconds_, which are
// initialised from it.
SimulatedCamera::SimulatedCamera(BrCamHandle handle, const Model& model, bool paced,
                                 std::shared_ptr<const NoiseTable> noise)
    : handle_(handle),
      settings_(DefaultSettings(model)),
      pacer_(FramePacer::Clock::now(), FramePeriodSeconds(settings_)),
      periodSeconds_(FramePeriodSeconds(settings_)),
      paced_(paced),
      noise_(std::move(noise)) {}

void SimulatedCamera::Retime() {
    const double period = FramePeriodSeconds(settings_);
    // Compared exactly: a settings change that leaves the period alone disturbs neither the pacer
    // nor waiting snapshots.
    if (period == periodSeconds_) return;
    periodSeconds_ = period;
    pacer_.ChangePeriod(FramePacer::Clock::now(), period);
    ++timing_;
    wake_.notify_all();
}

// Works from the settings as they are now, which may differ from those the frame was rendered
// with.
SceneEstimate SimulatedCamera::Estimate(uint32_t frameNumber) const {
    return EstimateScene(MakeRenderSetup(settings_, frameNumber, noise_->Seed()));
}

bool SimulatedCamera::SetWhiteBalanceMode(uint8_t mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ApplyWhiteBalanceMode(settings_, mode)) return false;
    // Auto and OneShot balance the scene in view at once; Auto keeps following it per frame.
    if (mode == kWbAuto || mode == kWbOneShot) {
        const auto frame = static_cast<uint32_t>(pacer_.LastDelivered());
        // For OneShot this is the only update, since RunAutomatics follows kWbAuto alone.
        settings_.wbGains = BalancedGains(settings_, Estimate(frame));
    }
    return true;
}

bool SimulatedCamera::TakeSnapshot(void* buffer, uint32_t bufferBytes, uint32_t* bytesDelivered,
                                   uint32_t* frameNumber, uint32_t timeoutMs) {
    if (buffer == nullptr || bufferBytes == 0) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    // Fixed once, so aiming at another frame does not extend the caller's timeout.
    const auto deadline = FramePacer::Clock::now() + std::chrono::milliseconds(timeoutMs);
    auto nextFrame = [&] {
        const auto now = FramePacer::Clock::now();
        return paced_ ? pacer_.Next(now) : pacer_.NextUnpaced(now);
    };
    uint64_t timing = timing_;
    FramePacer::Frame frame = nextFrame();
    for (;;) {
        // Catches a camera closed during the sleep. Past this loop, closing no longer stops the
        // snapshot.
        if (closed_) return false;
        // Aim anew when frame times changed or another caller took the frame waited for.
        if (timing_ != timing || frame.index <= pacer_.LastDelivered()) {
            timing = timing_;
            frame = nextFrame();
        }
        const auto now = FramePacer::Clock::now();
        // Tested ahead of the deadline, so a frame already due is delivered even with a timeout of
        // 0.
        if (frame.due <= now) break;
        if (now >= deadline) return false;
        // Sleeps to the earlier time: a frame due in 40 ms with a 10 ms timeout sleeps 10 ms, then
        // fails the deadline check.
        wake_.wait_until(lock, std::min(frame.due, deadline),
                         [&] { return closed_ || timing_ != timing; });
    }
    // Read after the wait, because the settings may have changed while the lock was released. A
    // buffer that is too small fails ahead of Delivered, so the frame is not used up.
    const FrameGeometry geometry = Geometry(settings_);
    if (geometry.Bytes() > bufferBytes) return false;
    pacer_.Delivered(frame.index);
    const auto number = static_cast<uint32_t>(frame.index);
    const RenderSetup setup = MakeRenderSetup(settings_, number, noise_->Seed());
    // Keeps the table alive if SetNoise replaces noise_ during the render.
    const std::shared_ptr<const NoiseTable> noise = noise_;
    lock.unlock();
    {
        // Settings may change meanwhile; this frame keeps the ones it was exposed with.
        std::lock_guard<std::mutex> render(renderMutex_);
        renderer_.Render(setup, *noise, static_cast<uint8_t*>(buffer));
    }
    lock.lock();
    RunAutomatics(number);
    // Only bumps an atomic. Taking the simulator's mutex under this camera's would reverse the
    // order Simulator::SetPaced uses and could deadlock.
    Simulator::Instance().CountDelivered();
    if (bytesDelivered != nullptr) *bytesDelivered = geometry.Bytes();
    if (frameNumber != nullptr) *frameNumber = number;
    return true;
}

void SimulatedCamera::RunAutomatics(uint32_t frameNumber) {
    const bool autoWhiteBalance = !IsMonochrome(settings_) && settings_.wbMode == kWbAuto;
    // Manual settings do not follow the scene: no need to look at it.
    if (!LightControlAutomatic(settings_) && !autoWhiteBalance) return;
    const SceneEstimate scene = Estimate(frameNumber);
    // Runs ahead of the white balance, so the gains are worked out from the settings it leaves
    // behind.
    StepLightControl(settings_, scene);
    if (autoWhiteBalance) settings_.wbGains = BalancedGains(settings_, scene);
    Retime();
}

void SimulatedCamera::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    wake_.notify_all();
}

void SimulatedCamera::AdoptModel(const Model& model) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Qualified to reach the namespace function; the bare name would find this member.
    brcamsim::AdoptModel(settings_, model);
    Retime();
}

void SimulatedCamera::SetPaced(bool paced) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (paced == paced_) return;
    paced_ = paced;
    // Retime would return early here, as the period is unchanged, so the pacer is told directly.
    pacer_.ChangePeriod(FramePacer::Clock::now(), periodSeconds_);
    ++timing_;
    wake_.notify_all();
}

void SimulatedCamera::SetNoise(std::shared_ptr<const NoiseTable> noise) {
    std::lock_guard<std::mutex> lock(mutex_);
    noise_ = std::move(noise);
}

// Stores the value without the checks of the normal setters and without rebalancing the gains. The
// casts keep the low bits: 0x101 becomes alcMode 1.
bool SimulatedCamera::ForceRawMode(RawMode mode, uint32_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    switch (mode) {
        case RawMode::AlcMode:
            settings_.alcMode = static_cast<uint8_t>(value);
            break;
        case RawMode::WhiteBalanceMode:
            settings_.wbMode = static_cast<uint8_t>(value);
            break;
        case RawMode::ClockMode:
            settings_.clockMode = value;
            break;
        case RawMode::ScanMode:
            settings_.scanMode = static_cast<uint16_t>(value);
            break;
    }
    Retime();
    return true;
}

std::string SimulatedCamera::ModelName() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return settings_.model.name;
}

uint32_t SimulatedCamera::LastFrameNumber() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<uint32_t>(pacer_.LastDelivered());
}

// Copies everything under one lock, so the fields belong to the same moment.
DriverState SimulatedCamera::State() const {
    std::lock_guard<std::mutex> lock(mutex_);
    const DeviceSettings& s = settings_;
    const FrameGeometry g = Geometry(s);
    DriverState st;
    st.handle = handle_;
    st.model = s.model.name;
    st.exposureClock = s.exposureClock;
    st.exposureSeconds = ExposureSeconds(s);
    st.shutterGain = s.gain;
    st.alcMode = s.alcMode;
    st.targetBrightness = s.targetBrightness;
    st.whiteBalanceMode = s.wbMode;
    st.wbGains = s.wbGains;
    st.clockMode = s.clockMode;
    st.clockFrequency = s.model.clockFrequency;
    st.scanMode = s.scanMode;
    st.regionEnabled = s.regionEnabled;
    st.regionX = s.window.x;
    st.regionY = s.window.y;
    st.regionWidth = s.window.width;
    st.regionHeight = s.window.height;
    st.frameWidth = g.width;
    st.frameHeight = g.height;
    st.frameBytes = g.Bytes();
    st.pixelFormat = s.pixelFormat;
    st.transferring = s.transferring;
    st.paced = paced_;
    // The inverse of the period: 0.04 s gives 25 frames per second.
    st.outputFps = static_cast<float>(1.0 / periodSeconds_);
    st.frameNumber = static_cast<uint32_t>(pacer_.LastDelivered());
    return st;
}

}  // namespace brcamsim
