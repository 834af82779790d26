// The camera's settings as they were before the checks, and putting them back: every property
// the host may write, and the region.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/standin_host/HostedCamera.h"
#include "tools/standin_host/Region.h"

namespace conformance {

class ValueKeeper {
public:
    // Reads every writable property and the region now. Host thread, like every call below.
    explicit ValueKeeper(standin::HostedCamera& camera);

    // From now on the values are put back on `replacement` (the same camera created again).
    void Rebind(standin::HostedCamera& replacement) { camera = &replacement; }
    // Puts back every kept value that differs now, in as many rounds as it takes for one value
    // to allow another (a mode that refuses a gain), at most a few; then the region. Returns
    // the names of what was put back; what could not be, and why, is in Problems() afterwards.
    std::vector<std::string> PutBack();
    // "ShutterGain: Failed to set the shutter gain. (code 10406)", one per value PutBack could
    // not put back (or read) in its latest call.
    const std::vector<std::string>& Problems() const { return problems; }
    // Everything any PutBack put back, in the order it first did.
    const std::vector<std::string>& EverPutBack() const { return everPutBack; }

private:
    struct Kept {
        standin::PropertyInfo rules;
        std::string value;
    };
    // Writes back what differs; one round. Records the values it could not put back.
    std::vector<std::string> PutBackRound(std::vector<std::string>& failures);
    void PutBackRegion(std::vector<std::string>& restored);

    standin::HostedCamera* camera;
    std::vector<Kept> kept;
    std::optional<standin::Region> region;  // none when the camera could not say
    bool regionWhole = false;               // the region was the whole frame: put back with a reset
    std::vector<std::string> problems;
    std::vector<std::string> everPutBack;
};

// Whether two texts of a property are the same value: the same text, the same number for an
// Integer, and for a Float the same within the camera's step (a camera keeps an exposure in
// its clock's units, so 0 may read back as 0.0269).
bool SameValue(const standin::PropertyInfo& rules, const std::string& a, const std::string& b);

}  // namespace conformance
