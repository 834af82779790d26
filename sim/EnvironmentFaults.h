// Driver faults a person asks for from the environment, to watch a failing camera in any front
// end without writing a test: BRCAMD_FAIL and BRCAMD_DELAY (described in sim/SimControl.h).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "sim/CallLog.h"

namespace brcamsim {

struct EnvironmentFault {
    Op op = Op::OpenCamera;
    bool fails = false;      // from BRCAMD_FAIL
    unsigned successes = 0;  // calls that still succeed before every call fails
    unsigned delayMs = 0;    // from BRCAMD_DELAY
};

// Reads "Operation" or "Operation@N" entries (BRCAMD_FAIL) and "Operation=MS" entries
// (BRCAMD_DELAY), separated by commas. An entry that names no driver operation or gives no
// number is reported in `problems` and skipped.
std::vector<EnvironmentFault> ParseEnvironmentFaults(const std::string& failures,
                                                     const std::string& delays,
                                                     std::vector<std::string>& problems);

// The faults armed from the environment. Re-armed at every OpenCamera: the faults of the last
// arming are taken back first, so that unsetting a variable ends its faults, and the counts
// of "@N" start again. Faults set through the control API are left alone unless the
// environment names the same operation. Thread-safe.
class EnvironmentFaults {
public:
    void Arm(CallLog& calls);

private:
    std::mutex mutex;
    std::vector<Op> armed;
};

}  // namespace brcamsim
