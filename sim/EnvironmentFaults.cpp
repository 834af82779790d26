// Driver faults from BRCAMD_FAIL and BRCAMD_DELAY.
#include "sim/EnvironmentFaults.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace brcamsim {

namespace {

// A whole number without sign of at most nine digits, or nothing.
bool ReadCount(const std::string& text, unsigned& value) {
    // Nine digits keep the value at 999999999 or less, which a 32-bit unsigned holds, so the cast
    // loses nothing.
    if (text.empty() || text.size() > 9) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    value = static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 10));
    return true;
}

// Keeps one entry per operation, so a failure and a delay for the same operation end up in one
// fault. The reference points into the vector and may dangle after the next insertion.
EnvironmentFault& EntryFor(std::vector<EnvironmentFault>& faults, Op op) {
    for (EnvironmentFault& fault : faults) {
        if (fault.op == op) return fault;
    }
    faults.push_back(EnvironmentFault{op});
    return faults.back();
}

void ReadEntries(const std::string& list, char separator, const char* variable,
                 std::vector<EnvironmentFault>& faults, std::vector<std::string>& problems) {
    std::istringstream entries(list);
    std::string entry;
    while (std::getline(entries, entry, ',')) {
        if (entry.empty()) continue;
        const std::size_t at = entry.find(separator);
        // Without a separator `at` is npos, and substr then takes the whole entry as the name.
        const std::string name = entry.substr(0, at);
        const std::optional<Op> op = FindOp(name);
        unsigned number = 0;
        const bool numbered = at != std::string::npos;
        // The test of `numbered` comes first so that `at + 1` is never computed from npos. "Name@"
        // leaves an empty count, which ReadCount rejects; a bare name passes for '@' only and
        // keeps the number 0.
        if (!op || (numbered && !ReadCount(entry.substr(at + 1), number)) ||
            (separator == '=' && !numbered)) {
            problems.push_back(std::string(variable) + ": \"" + entry +
                               "\" is not a driver operation" +
                               (separator == '=' ? " with =MILLISECONDS" : " (or operation@N)"));
            continue;
        }
        // A repeated operation overwrites its earlier number: after "X@3,X@5" `successes` is 5.
        EnvironmentFault& fault = EntryFor(faults, *op);
        if (separator == '@') {
            fault.fails = true;
            fault.successes = number;
        } else {
            fault.delayMs = number;
        }
    }
}

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    // getenv returns null for an unset variable, which must not reach the std::string constructor;
    // unset thus reads like empty.
    return value ? value : "";
}

}  // namespace

std::vector<EnvironmentFault> ParseEnvironmentFaults(const std::string& failures,
                                                     const std::string& delays,
                                                     std::vector<std::string>& problems) {
    std::vector<EnvironmentFault> faults;
    ReadEntries(failures, '@', "BRCAMD_FAIL", faults, problems);
    ReadEntries(delays, '=', "BRCAMD_DELAY", faults, problems);
    return faults;
}

void EnvironmentFaults::Arm(CallLog& calls) {
    std::vector<std::string> problems;
    const std::vector<EnvironmentFault> faults =
        ParseEnvironmentFaults(Variable("BRCAMD_FAIL"), Variable("BRCAMD_DELAY"), problems);
    for (const std::string& problem : problems) {
        std::fprintf(stderr, "simulated BrCamD: %s; ignored\n", problem.c_str());
    }
    // Parsing and printing are done by now, so the lock covers just `armed` and the changes to
    // `calls`.
    std::lock_guard<std::mutex> lock(mutex);
    // Clearing must come before the new faults are set, or it would remove those for operations
    // named both times.
    for (Op op : armed) calls.ClearFault(op);
    armed.clear();
    for (const EnvironmentFault& fault : faults) {
        if (fault.fails) calls.FailAfter(fault.op, fault.successes);
        if (fault.delayMs) calls.SetDelay(fault.op, std::chrono::milliseconds(fault.delayMs));
        armed.push_back(fault.op);
    }
}

}  // namespace brcamsim
