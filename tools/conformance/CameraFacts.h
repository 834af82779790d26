// What the checks read of the camera through its properties: the names they rely on, numbers
// from property text, the whole frame at the binning in force, and the frame period.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/standin_host/HostedCamera.h"
#include "tools/standin_host/Region.h"

namespace conformance {

// Beside the names the stand-in host reads (kExposureProperty, kBinningProperty, the sensor's
// size), the ones the checks read.
constexpr const char* kFpsProperty = "FPS";
constexpr const char* kPixelTypeProperty = "PixelType";
constexpr const char* kSnapDelayProperty = "SnapDelay (msec)";

// The number a whole text holds; nothing for any other text.
std::optional<double> NumberOf(const std::string& text);
// A property's value as a number; nothing when the camera has no such property, cannot read
// it, or its text is no number. Host thread, like every call below.
std::optional<double> ReadNumber(standin::HostedCamera& camera, const char* name);

struct FrameSize {
    unsigned width = 0;
    unsigned height = 0;
    bool operator==(const FrameSize& other) const {
        return width == other.width && height == other.height;
    }
};
// "1280x1024".
std::string SizeText(const FrameSize& size);

// The sensor size divided by the binning in force: the image without a region. Nothing when
// the camera publishes no sensor size.
std::optional<FrameSize> WholeFrame(standin::HostedCamera& camera);
// Whether the camera reads out the whole frame at the binning in force.
bool ReadsWholeFrame(standin::HostedCamera& camera);

// The binning factors to check: every one the camera offers, or only the one in force (with
// `quick`, or when it has no "Binning", then "").
std::vector<std::string> BinningsToCheck(standin::HostedCamera& camera, bool quick);
// " binning 2" for the names of checks; "" for "".
std::string BinningName(const std::string& binning);
// Sets the binning (unless it is in force or "") and reads out the whole frame. Throws HostError.
void SelectWholeFrame(standin::HostedCamera& camera, const std::string& binning);

// The time between two frames the camera promises: its "FPS" period, or the exposure when that
// is longer. Nothing when it publishes neither.
std::optional<double> FramePeriodMs(standin::HostedCamera& camera);
// The longest one snap may take: the snap delay and the exposure, with room for the readout.
double SnapAllowanceMs(standin::HostedCamera& camera);

}  // namespace conformance
