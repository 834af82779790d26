// The camera's region of interest as every front end sets and reads it: one rule for what a
// region may be, the device's refusals with its own text, and the "X,Y,W,H" text form.
#pragma once

#include <optional>
#include <string>

#include "tools/standin_host/HostedCamera.h"

namespace standin {

struct Region {
    unsigned x = 0;
    unsigned y = 0;
    unsigned width = 0;
    unsigned height = 0;
};

// "X,Y,W,H".
std::string RegionText(const Region& region);
// Four whole numbers "X,Y,W,H"; nothing for any other text.
std::optional<Region> ParseRegion(const std::string& text);
// What is wrong with a region before the device sees it, or "": a width or height of 0 is no
// region (the device would take it as the whole frame; ResetRegion says so plainly).
std::string RegionProblem(const Region& region);

// The region the camera reads out now. Throws HostError. Host thread.
Region ReadRegion(HostedCamera& camera);
// Sets the region; throws HostError with RegionProblem's text, or the device's own text and
// code when it refuses (no region support, a region beyond the sensor, a run going). Host
// thread.
void SetRegion(HostedCamera& camera, const Region& region);
// Back to the whole sensor. Throws HostError with the device's text. Host thread.
void ResetRegion(HostedCamera& camera);

// The camera's property values with its region last as "Region" = "X,Y,W,H" (left out when the
// camera cannot say): what image files record as the camera's properties. Host thread.
KeyValues PropertiesAndRegion(HostedCamera& camera);

}  // namespace standin
