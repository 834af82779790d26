// A conformance run: the fixed sequence of checks a person runs against a camera module and its
// driver (the simulator, or the vendor's driver on the target machine) to learn in minutes
// whether the module works with them. Safe on real hardware: it writes only values the camera
// advertises (its allowed values and limits, and one step past a limit, which the camera must
// refuse by itself), bounds every check in time, and puts back every value it changed, also
// after a failure or an interruption.
#pragma once

#include <functional>
#include <string>

#include "tools/conformance/CheckReport.h"
#include "tools/standin_host/HostedCamera.h"
#include "tools/standin_host/Module.h"
#include "tools/standin_host/StandinHost.h"

namespace conformance {

struct CheckOptions {
    // A short subset: the binning in force only, short live runs, fewer stop/restart cycles.
    // The checks left out are reported as skipped.
    bool quick = false;
    // Asked between the steps of every check (and while live runs wait): true ends the run;
    // what is left is skipped and the values are put back. Called on the running thread.
    std::function<bool()> interrupted;
    // Called as a check starts, with its name and bound, on the running thread (a caller may
    // watch for a camera call that never returns).
    std::function<void(const std::string& name, double boundSeconds)> started;
    // Called with every result as soon as its check has ended, on the running thread.
    std::function<void(const CheckResult&)> finished;
    // Called with the values and region before the run once they have been read, on the running
    // thread (a caller that may have to end before the run does keeps them for its report).
    std::function<void(const standin::KeyValues& values, const std::string& region)> valuesKept;
    // Called once the camera is first initialised, before its values are kept: the settings a
    // person asked for (brcam's --set). They count as the values before the run. Throws
    // HostError to fail the "initialize" check.
    std::function<void(standin::HostedCamera&)> prepare;
};

// Runs every check in order on the calling thread and returns what they found. The module is
// loaded and its module data initialised; the checks create the camera `deviceName` with the
// label `label`, shut it down, delete it and create it again, and delete it at the end.
// Throws nothing for what the camera does; only std::bad_alloc and the like escape.
CheckReport RunChecks(standin::Module& module, standin::StandinHost& host,
                      const std::string& deviceName, const std::string& label,
                      const CheckOptions& options);

}  // namespace conformance
