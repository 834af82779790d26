// Fault injection, call delays and the journal of driver calls.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/SimControl.h"

namespace brcamsim {

// The 31 driver operations, in the order of driver/BrCamD.h.
enum class Op {
    OpenCamera,
    CloseCamera,
    GetColorArray,
    TakeRawSnapshot,
    StartTransfer,
    StopTransfer,
    SetBinningScanMode,
    GetBinningScanMode,
    SetPreviewPixelFormat,
    SetWhiteBalanceMode,
    GetWhiteBalanceMode,
    SetWhiteBalanceGain,
    GetWhiteBalanceGain,
    SetShutterGain,
    GetShutterGain,
    SetAlcMode,
    GetAlcMode,
    SetTargetBrightness,
    SetClockMode,
    GetClockMode,
    GetGainControlRange,
    GetOutputFps,
    GetMaxExposureClock,
    SetExposureClock,
    GetExposureClock,
    ExposureTimeToClock,
    ExposureClockToTime,
    GetProductName,
    GetPreviewDataSize,
    SetRoi,
    GetRoiCount,
};
inline constexpr std::size_t kOpCount = 31;

const char* OpName(Op op);
std::optional<Op> FindOp(const std::string& name);

CallArg IntegerArg(int64_t value);
CallArg RealArg(double value);
CallArg PointerArg(const void* pointer);
CallArg HandleArg(const void* handle);

class CallLog {
public:
    static constexpr std::size_t kJournalCapacity = 20000;

    // Journals the call, sleeps its delay (holding no lock) and returns the journal sequence
    // number and whether an injected fault makes the call fail.
    struct Entry {
        uint64_t sequence;
        bool injectedFault;
    };
    Entry Begin(Op op, std::vector<CallArg> args);
    void End(uint64_t sequence, int64_t status);

    void FailNext(Op op, unsigned count);
    void FailAlways(Op op, bool always);
    // The next `successes` calls succeed, every one after fails.
    void FailAfter(Op op, unsigned successes);
    // Forgets every fault and delay of one operation.
    void ClearFault(Op op);
    void SetDelay(Op op, std::chrono::milliseconds delay);
    void ClearFaults();

    std::vector<CallRecord> Records() const;
    std::size_t Count(Op op) const;
    std::optional<CallRecord> Last(Op op) const;
    void ClearRecords();

private:
    struct Fault {
        unsigned failNext = 0;
        bool failAlways = false;
        bool failAfter = false;  // fails once `successesLeft` calls have succeeded
        unsigned successesLeft = 0;
        std::chrono::milliseconds delay{0};
    };
    bool ConsumeFault(Fault& fault);

    mutable std::mutex mutex_;
    std::array<Fault, kOpCount> faults_{};
    std::deque<CallRecord> records_;
    uint64_t nextSequence_ = 1;
};

}  // namespace brcamsim
