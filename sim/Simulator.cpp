// The process-wide simulator: open cameras by handle, the chosen model, pacing, noise, journal.
#include "sim/Simulator.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "sim/Models.h"

namespace brcamsim {
namespace {

// Keeps the open cameras and the choices that new ones start with. Open resolves model and pacing,
// where an explicit choice beats the environment, and hands out a token that Find turns back into
// a camera. Setters update the stored choice and, except for SelectModel, pass it on to open
// cameras. mutex_ guards the list and choices and is taken before a camera's own mutex, so camera
// code must not call back into a method that locks it. The delivery count is atomic and needs no
// lock.
constexpr uintptr_t kHandleStep = 0x10;

// An unset or empty variable gives the default model. It is read again at each open for which no
// model was chosen.
std::optional<Model> ModelNamedByEnvironment() {
    const char* name = std::getenv("BRCAMD_MODEL");
    return BuiltInModel(name != nullptr && *name != '\0' ? name : kDefaultModelName);
}

}  // namespace

Simulator& Simulator::Instance() {
    static Simulator simulator;
    return simulator;
}

Simulator::Simulator() : noise_(std::make_shared<const NoiseTable>(kDefaultSeed)) {}

std::optional<Model> Simulator::ModelForOpen() const {
    if (model_) return model_;
    return ModelNamedByEnvironment();
}

bool Simulator::PacedForOpen() const {
    if (paced_) return *paced_;
    const char* unpaced = std::getenv("BRCAMD_UNPACED");
    // Just the exact text "1" turns pacing off; "0" or "true" leaves it on.
    return !(unpaced != nullptr && std::strcmp(unpaced, "1") == 0);
}

BrCamHandle Simulator::Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::optional<Model> model = ModelForOpen();
    if (!model) return nullptr;
    auto* handle = reinterpret_cast<BrCamHandle>(nextHandle_);
    // Handles run 0x5100, 0x5110 and so on. Reset does not rewind them.
    nextHandle_ += kHandleStep;
    cameras_.push_back(std::make_shared<SimulatedCamera>(handle, *model, PacedForOpen(), noise_));
    return handle;
}

void Simulator::ArmEnvironmentFaults() { environmentFaults_.Arm(calls_); }

bool Simulator::Close(BrCamHandle handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(cameras_.begin(), cameras_.end(),
                           [&](const auto& camera) { return camera->Handle() == handle; });
    if (handle == nullptr || it == cameras_.end()) return false;
    (*it)->Close();
    cameras_.erase(it);
    return true;
}

// The shared pointer keeps the camera alive for the caller even if another thread closes it
// meanwhile.
std::shared_ptr<SimulatedCamera> Simulator::Find(BrCamHandle handle) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (handle == nullptr) return nullptr;
    for (const auto& camera : cameras_) {
        if (camera->Handle() == handle) return camera;
    }
    return nullptr;
}

std::shared_ptr<SimulatedCamera> Simulator::Latest() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cameras_.empty() ? nullptr : cameras_.back();
}

unsigned Simulator::OpenCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<unsigned>(cameras_.size());
}

void Simulator::CloseAllLocked() {
    // Clearing the list alone would not wake snapshots, whose callers may hold their own pointers.
    for (const auto& camera : cameras_) camera->Close();
    cameras_.clear();
}

void Simulator::Reset() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        CloseAllLocked();
        model_.reset();
        paced_.reset();
        // Builds a new table only when the seed differs.
        if (noise_->Seed() != kDefaultSeed)
            noise_ = std::make_shared<const NoiseTable>(kDefaultSeed);
    }
    delivered_.store(0, std::memory_order_relaxed);
    calls_.ClearFaults();
    calls_.ClearRecords();
}

// Affects later opens only; an unknown name keeps the previous choice.
bool Simulator::SelectModel(const std::string& name) {
    std::optional<Model> model = BuiltInModel(name);
    if (!model) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    model_ = std::move(model);
    return true;
}

Model Simulator::CurrentModel() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (std::optional<Model> model = ModelForOpen()) return *model;
    // Reached when the environment names an unknown model, a case in which Open returns null.
    return *BuiltInModel(kDefaultModelName);
}

bool Simulator::SetModel(const Model& model) {
    if (!IsConsistent(model)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    model_ = model;
    for (const auto& camera : cameras_) {
        // Open cameras of other models keep theirs.
        if (camera->ModelName() == model.name) camera->AdoptModel(model);
    }
    return true;
}

void Simulator::SetPaced(bool paced) {
    std::lock_guard<std::mutex> lock(mutex_);
    paced_ = paced;
    for (const auto& camera : cameras_) camera->SetPaced(paced);
}

bool Simulator::Paced() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return PacedForOpen();
}

void Simulator::SetSeed(uint64_t seed) {
    // Built before locking, so other callers do not wait for it.
    auto noise = std::make_shared<const NoiseTable>(seed);
    std::lock_guard<std::mutex> lock(mutex_);
    noise_ = noise;
    for (const auto& camera : cameras_) camera->SetNoise(noise);
}

}  // namespace brcamsim
