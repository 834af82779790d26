// The control API: placeholders until the simulator lands.
#include "sim/SimControl.h"

namespace brcamsim {

void Reset() {}
std::vector<std::string> ModelNames() { return {"mono", "color", "color-roi"}; }
std::optional<Model> FindModel(const std::string&) { return std::nullopt; }
bool SelectModel(const std::string&) { return false; }
Model CurrentModel() { return {}; }
bool SetModel(const Model&) { return false; }
std::vector<std::string> OperationNames() { return {}; }
bool FailNext(const std::string&, unsigned) { return false; }
bool FailAlways(const std::string&, bool) { return false; }
void ClearFaults() {}
bool SetCallDelay(const std::string&, std::chrono::milliseconds) { return false; }
std::vector<CallRecord> Journal() { return {}; }
std::size_t JournalCount(const std::string&) { return 0; }
std::optional<CallRecord> LastCall(const std::string&) { return std::nullopt; }
void ClearJournal() {}
unsigned OpenHandleCount() { return 0; }
uint64_t FramesDelivered() { return 0; }
uint32_t FrameCounter() { return 0; }
std::optional<DriverState> State() { return std::nullopt; }
std::optional<DriverState> State(BrCamHandle) { return std::nullopt; }
bool ForceRawMode(RawMode, uint32_t) { return false; }
void SetPaced(bool) {}
bool Paced() { return true; }
void SetSeed(uint64_t) {}

}  // namespace brcamsim
