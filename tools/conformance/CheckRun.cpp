// The order of a conformance run.
#include "tools/conformance/CheckRun.h"

#include <memory>

#include "tools/conformance/Checks.h"
#include "tools/standin_host/HostError.h"
#include "tools/standin_host/Region.h"

namespace conformance {

namespace {

// "X,Y,W,H", or "" when the camera cannot say.
std::string RegionNow(standin::HostedCamera& camera) {
    try {
        return standin::RegionText(camera.ReadRegion());
    } catch (const standin::HostError&) {
        // A region that cannot be read leaves the text empty instead of ending the run.
        return "";
    }
}

}  // namespace

// The checks share one sequence, which holds the open camera and appends each result to the
// report. A camera that did not open leaves the values and regions empty, while the later checks
// are still called and get their entries.
CheckReport RunChecks(standin::Module& module, standin::StandinHost& host,
                      const std::string& deviceName, const std::string& label,
                      const CheckOptions& options) {
    const Clock::time_point start = Clock::now();
    CheckReport report;
    report.modulePath = module.Path();
    report.deviceName = deviceName;
    CheckSequence sequence(host, options, report);
    CameraPlace place{module, host, deviceName, label, nullptr};
    // Declared outside the block below because the sequence keeps a plain pointer to it for the
    // later checks.
    std::unique_ptr<ValueKeeper> keeper;

    CheckCatalogue(sequence, module, deviceName);
    CheckInitialize(sequence, place, options.prepare);
    if (standin::HostedCamera* camera = sequence.Camera()) {
        // Created after CheckInitialize has applied `prepare`, so those settings belong to the
        // values that are put back.
        keeper = std::make_unique<ValueKeeper>(*camera);
        sequence.SetKeeper(keeper.get());
        report.valuesBefore = camera->PropertyValues();
        report.regionBefore = RegionNow(*camera);
        if (options.valuesKept) options.valuesKept(report.valuesBefore, report.regionBefore);
    }
    CheckProperties(sequence);
    CheckGeometry(sequence);
    CheckSnaps(sequence);
    CheckRegion(sequence);
    CheckExposure(sequence);
    CheckLiveRuns(sequence);
    CheckStopAndRestart(sequence);
    CheckShutdownAndInitialize(sequence, place);
    CheckValuesPutBack(sequence);
    // Asked for again, since the shutdown check creates the camera anew and the earlier pointer
    // may no longer hold.
    if (standin::HostedCamera* camera = sequence.Camera()) {
        report.valuesAfter = camera->PropertyValues();
        report.regionAfter = RegionNow(*camera);
    }
    report.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return report;
}

}  // namespace conformance
