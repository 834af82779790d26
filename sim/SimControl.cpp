// The control API: thin calls into the simulator, its journal and the open cameras.
#include "sim/SimControl.h"

#include "sim/CallLog.h"
#include "sim/Models.h"
#include "sim/Simulator.h"

namespace brcamsim {
namespace {

// Forwards each control call to the one Simulator instance and keeps no state of its own. Fault,
// delay and journal functions first turn the operation name into an Op with FindOp, and an unknown
// name changes nothing. Camera queries take a shared_ptr from Latest or Find, which keeps the
// camera object alive for the length of the call even if another thread closes it.
Simulator& Sim() { return Simulator::Instance(); }

}  // namespace

void Reset() { Sim().Reset(); }

std::vector<std::string> ModelNames() {
    std::vector<std::string> names;
    for (const Model& m : BuiltInModels()) names.push_back(m.name);
    return names;
}

// Searches only the built-in table, so values changed through SetModel do not appear here;
// CurrentModel is the call for those.
std::optional<Model> FindModel(const std::string& name) { return BuiltInModel(name); }

bool SelectModel(const std::string& name) { return Sim().SelectModel(name); }

Model CurrentModel() { return Sim().CurrentModel(); }

bool SetModel(const Model& model) { return Sim().SetModel(model); }

std::vector<std::string> OperationNames() {
    std::vector<std::string> names;
    // Relies on the Op values running without gaps from 0 to kOpCount - 1.
    for (std::size_t i = 0; i < kOpCount; ++i) names.emplace_back(OpName(static_cast<Op>(i)));
    return names;
}

// The result says only whether the name is known, not whether a call has failed yet.
bool FailNext(const std::string& operation, unsigned count) {
    const std::optional<Op> op = FindOp(operation);
    if (op) Sim().Calls().FailNext(*op, count);
    return op.has_value();
}

bool FailAlways(const std::string& operation, bool always) {
    const std::optional<Op> op = FindOp(operation);
    if (op) Sim().Calls().FailAlways(*op, always);
    return op.has_value();
}

void ClearFaults() { Sim().Calls().ClearFaults(); }

bool SetCallDelay(const std::string& operation, std::chrono::milliseconds delay) {
    const std::optional<Op> op = FindOp(operation);
    if (op) Sim().Calls().SetDelay(*op, delay);
    return op.has_value();
}

std::vector<CallRecord> Journal() { return Sim().Calls().Records(); }

std::size_t JournalCount(const std::string& operation) {
    const std::optional<Op> op = FindOp(operation);
    // A misspelt name gives 0, just like an operation that was never called, so a test expecting 0
    // can pass by mistake.
    return op ? Sim().Calls().Count(*op) : 0;
}

std::optional<CallRecord> LastCall(const std::string& operation) {
    const std::optional<Op> op = FindOp(operation);
    return op ? Sim().Calls().Last(*op) : std::nullopt;
}

void ClearJournal() { Sim().Calls().ClearRecords(); }

unsigned OpenHandleCount() { return Sim().OpenCount(); }

uint64_t FramesDelivered() { return Sim().Delivered(); }

uint32_t FrameCounter() {
    const std::shared_ptr<SimulatedCamera> camera = Sim().Latest();
    // 0 stands both for no open camera and for one that has delivered no frame; State tells the
    // two apart.
    return camera ? camera->LastFrameNumber() : 0;
}

std::optional<DriverState> State() {
    const std::shared_ptr<SimulatedCamera> camera = Sim().Latest();
    if (!camera) return std::nullopt;
    return camera->State();
}

std::optional<DriverState> State(BrCamHandle handle) {
    const std::shared_ptr<SimulatedCamera> camera = Sim().Find(handle);
    if (!camera) return std::nullopt;
    return camera->State();
}

bool ForceRawMode(RawMode mode, uint32_t value) {
    const std::shared_ptr<SimulatedCamera> camera = Sim().Latest();
    // The null test comes first, so ForceRawMode is not called without a camera.
    return camera && camera->ForceRawMode(mode, value);
}

void SetPaced(bool paced) { Sim().SetPaced(paced); }

bool Paced() { return Sim().Paced(); }

void SetSeed(uint64_t seed) { Sim().SetSeed(seed); }

}  // namespace brcamsim
