// The camera's region of interest as every front end writes and reads it: one rule for what a
// region may be and its "X,Y,W,H" text form. HostedCamera sets, reads and resets it.
#pragma once

#include <optional>
#include <string>

namespace standin {

struct Region {
    unsigned x = 0;
    unsigned y = 0;
    unsigned width = 0;
    unsigned height = 0;
};

// The region and what it lies in, as a front end shows it.
struct RegionState {
    Region region;  // in pixels of the binned frame
    int binning = 1;
    unsigned sensorWidth = 0;  // the whole sensor, unbinned; 0 when the camera does not say
    unsigned sensorHeight = 0;
    bool full = true;      // the region is the whole (binned) frame
    bool settable = true;  // false for a camera that reads out its whole sensor only
};

// "X,Y,W,H".
std::string RegionText(const Region& region);
// Four whole numbers "X,Y,W,H"; nothing for any other text.
std::optional<Region> ParseRegion(const std::string& text);
// What is wrong with a region before the device sees it, or "": a width or height of 0 is no
// region (the device would take it as the whole frame; ResetRegion says so plainly).
std::string RegionProblem(const Region& region);

}  // namespace standin
