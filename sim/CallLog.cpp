// Fault injection, call delays and the journal of driver calls.
#include "sim/CallLog.h"

#include <cstdint>
#include <thread>
#include <utility>

namespace brcamsim {
namespace {

// Journals simulated driver calls and decides which of them fail or run slowly. Begin records a
// call, uses up its fault settings and waits out its delay; the caller later passes the returned
// sequence number to End, which fills in the status. Journal and fault settings share one mutex,
// so tests can change faults or read records while calls run. This table is indexed by Op, so its
// order must match the enum.
constexpr std::array<const char*, kOpCount> kOpNames{
    "OpenCamera",          "CloseCamera",         "GetColorArray",
    "TakeRawSnapshot",     "StartTransfer",       "StopTransfer",
    "SetBinningScanMode",  "GetBinningScanMode",  "SetPreviewPixelFormat",
    "SetWhiteBalanceMode", "GetWhiteBalanceMode", "SetWhiteBalanceGain",
    "GetWhiteBalanceGain", "SetShutterGain",      "GetShutterGain",
    "SetAlcMode",          "GetAlcMode",          "SetTargetBrightness",
    "SetClockMode",        "GetClockMode",        "GetGainControlRange",
    "GetOutputFps",        "GetMaxExposureClock", "SetExposureClock",
    "GetExposureClock",    "ExposureTimeToClock", "ExposureClockToTime",
    "GetProductName",      "GetPreviewDataSize",  "SetRoi",
    "GetRoiCount",
};

std::size_t Index(Op op) { return static_cast<std::size_t>(op); }

}  // namespace

const char* OpName(Op op) { return kOpNames[Index(op)]; }

std::optional<Op> FindOp(const std::string& name) {
    for (std::size_t i = 0; i < kOpCount; ++i) {
        if (name == kOpNames[i]) return static_cast<Op>(i);
    }
    return std::nullopt;
}

CallArg IntegerArg(int64_t value) {
    CallArg arg;
    arg.kind = CallArg::Kind::Integer;
    arg.integer = value;
    return arg;
}

CallArg RealArg(double value) {
    CallArg arg;
    arg.kind = CallArg::Kind::Real;
    arg.real = value;
    return arg;
}

// Keeps only whether the pointer was null, as 1 or 0, whereas HandleArg keeps the address value
// itself.
CallArg PointerArg(const void* pointer) {
    CallArg arg;
    arg.kind = CallArg::Kind::Pointer;
    arg.integer = pointer != nullptr ? 1 : 0;
    return arg;
}

CallArg HandleArg(const void* handle) {
    CallArg arg;
    arg.kind = CallArg::Kind::Pointer;
    arg.integer = static_cast<int64_t>(reinterpret_cast<uintptr_t>(handle));
    return arg;
}

CallLog::Entry CallLog::Begin(Op op, std::vector<CallArg> args) {
    Entry entry{};
    std::chrono::milliseconds delay{0};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Numbering and appending under the same lock keeps the journal's sequence numbers
        // consecutive, which End relies on to find a record by subtraction.
        entry.sequence = nextSequence_++;
        CallRecord record;
        record.sequence = entry.sequence;
        record.operation = OpName(op);
        record.args = std::move(args);
        records_.push_back(std::move(record));
        if (records_.size() > kJournalCapacity) records_.pop_front();
        Fault& fault = faults_[Index(op)];
        entry.injectedFault = ConsumeFault(fault);
        // Copied while locked, because the sleep below runs after the mutex is released and must
        // not hold up other calls.
        delay = fault.delay;
    }
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    return entry;
}

// The caller must hold mutex_. A permanent failure returns first and leaves the counters
// untouched. After FailAfter(op, 2), two calls count successesLeft down to 0 and the third fails,
// as does each later one until the fault is reset.
bool CallLog::ConsumeFault(Fault& fault) {
    if (fault.failAlways) return true;
    if (fault.failAfter) {
        if (fault.successesLeft == 0) return true;
        --fault.successesLeft;
    }
    if (fault.failNext == 0) return false;
    --fault.failNext;
    return true;
}

void CallLog::End(uint64_t sequence, int64_t status) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The record may already have been dropped or cleared; its status then has nowhere to go and
    // is ignored.
    if (records_.empty() || sequence < records_.front().sequence) return;
    // With 20001 calls journaled the front record is number 2, so sequence 5 is found at offset 3.
    const uint64_t offset = sequence - records_.front().sequence;
    if (offset < records_.size()) records_[offset].status = status;
}

void CallLog::FailNext(Op op, unsigned count) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_[Index(op)].failNext = count;
}

void CallLog::FailAlways(Op op, bool always) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_[Index(op)].failAlways = always;
}

void CallLog::FailAfter(Op op, unsigned successes) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_[Index(op)].failAfter = true;
    faults_[Index(op)].successesLeft = successes;
}

void CallLog::ClearFault(Op op) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_[Index(op)] = Fault{};
}

void CallLog::SetDelay(Op op, std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A negative delay is stored as zero.
    faults_[Index(op)].delay = delay.count() > 0 ? delay : std::chrono::milliseconds{0};
}

void CallLog::ClearFaults() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Resets the delays too, since they live in the same struct.
    faults_.fill(Fault{});
}

std::vector<CallRecord> CallLog::Records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {records_.begin(), records_.end()};
}

// Counts only records still in the journal, not calls dropped at capacity or cleared.
std::size_t CallLog::Count(Op op) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t count = 0;
    for (const CallRecord& r : records_) {
        if (r.operation == OpName(op)) ++count;
    }
    return count;
}

std::optional<CallRecord> CallLog::Last(Op op) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = records_.rbegin(); it != records_.rend(); ++it) {
        if (it->operation == OpName(op)) return *it;
    }
    return std::nullopt;
}

void CallLog::ClearRecords() {
    std::lock_guard<std::mutex> lock(mutex_);
    // nextSequence_ keeps running, so a late End for a cleared call cannot match a newer record.
    records_.clear();
}

}  // namespace brcamsim
