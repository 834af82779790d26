// What a conformance run found: one result per check, in the order they ran, and the property
// values before and after the run.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tools/standin_host/Frame.h"

namespace conformance {

enum class Outcome { Ok, Failed, Skipped };

// "ok", "failed", "skipped".
const char* OutcomeName(Outcome outcome);

// A measured figure of a check; the unit is the end of its name ("snapMs", "framesPerSecond").
using Figures = std::vector<std::pair<std::string, double>>;

struct CheckResult {
    std::string name;         // "snap binning 2", stable for scripts
    std::string description;  // one line: what the check does
    Outcome outcome = Outcome::Skipped;
    // Ok: what was seen; Failed: what went wrong, with the camera's text and code when it gave
    // them; Skipped: why the check did not run.
    std::string message;
    // Failed on a time it measured (a frame interval, a stop, the bound), not on a refusal or a
    // wrong value: a busy machine can slow the camera's driver (a simulated camera most), so such
    // a failure is worth a second run on an idle one.
    bool timing = false;
    int code = 0;               // the camera's status when it refused; 0 otherwise
    std::string deviceText;     // the camera's own text for `code`
    double boundSeconds = 0.0;  // the longest the check may take
    double seconds = 0.0;       // how long it took
    Figures figures;
};

struct CheckReport {
    std::string modulePath;
    std::string deviceName;
    std::vector<CheckResult> checks;
    // Every property value that could be read after Initialize, and at the very end.
    standin::KeyValues valuesBefore;
    standin::KeyValues valuesAfter;
    // The region read out ("X,Y,W,H") at the same two times; empty when the camera cannot say.
    std::string regionBefore;
    std::string regionAfter;
    bool interrupted = false;  // Ctrl-C (or the caller's stop) ended the run early
    double seconds = 0.0;

    std::size_t Count(Outcome outcome) const;
    // Nothing failed (an interrupted run has not passed).
    bool Passed() const { return Count(Outcome::Failed) == 0 && !interrupted; }
    // "31 checks: 29 ok, 1 failed, 1 skipped in 12.3 s".
    std::string Summary() const;
};

}  // namespace conformance
