// The checks of a conformance run, grouped by what they exercise; RunChecks calls them in this
// order. Each adds its results to the sequence; all run on the sequence's thread.
#pragma once

#include <memory>
#include <string>

#include "tools/conformance/CheckRun.h"
#include "tools/conformance/CheckSequence.h"

namespace conformance {

// The camera the checks drive: created by "initialize", deleted and created again by "shutdown
// and initialize", deleted when the run ends.
struct CameraPlace {
    standin::Module& module;
    standin::StandinHost& host;
    std::string deviceName;
    std::string label;
    std::unique_ptr<standin::HostedCamera> camera;
};

// LifecycleChecks.cpp: the module's catalogue and versions; Initialize (creates the camera and
// keeps its values); Shutdown, and a new camera initialised after it; the values put back.
void CheckCatalogue(CheckSequence& sequence, standin::Module& module,
                    const std::string& deviceName);
void CheckInitialize(CheckSequence& sequence, CameraPlace& place,
                     const std::function<void(standin::HostedCamera&)>& prepare);
void CheckShutdownAndInitialize(CheckSequence& sequence, CameraPlace& place);
void CheckValuesPutBack(CheckSequence& sequence);

// PropertyChecks.cpp: every property: its type and value, each allowed value and both limits
// written and read back, a value past a limit refused by the camera itself.
void CheckProperties(CheckSequence& sequence);

// ImageChecks.cpp: the pixel type and geometry; a snap at each binning with and without a
// region; setting and resetting a region.
void CheckGeometry(CheckSequence& sequence);
void CheckSnaps(CheckSequence& sequence);
void CheckRegion(CheckSequence& sequence);

// LiveChecks.cpp: the frame interval against "FPS" and the exposure; a live run at each
// binning; stops and restarts, and a stop right as a run starts.
void CheckExposure(CheckSequence& sequence);
void CheckLiveRuns(CheckSequence& sequence);
void CheckStopAndRestart(CheckSequence& sequence);

}  // namespace conformance
