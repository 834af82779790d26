// Reading the camera's facts from its properties.
#include "tools/conformance/CameraFacts.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "tools/standin_host/Frame.h"
#include "tools/standin_host/HostError.h"

namespace conformance {

// Turns what the camera's properties and region say into the numbers that checks compare with.
// Property text goes through one strict parser, so a missing property, a refused read and text
// that is no number all end as an empty optional. The frame size comes from the region state
// instead, and the time figures build on each other: the snap allowance uses the frame period,
// which uses the parser. Selecting a frame is the one step here that writes to the camera.
std::optional<double> NumberOf(const std::string& text) {
    // Without this test empty text would pass as 0, and strtod would silently skip leading blanks.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success.
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    // "12.5" gives 12.5; "12.5 ms" stops at the blank and gives nothing, as do "inf" and "nan",
    // which strtod accepts.
    if (*end != '\0' || errno == ERANGE || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<double> ReadNumber(standin::HostedCamera& camera, const char* name) {
    try {
        return NumberOf(camera.Read(name));
    } catch (const standin::HostError&) {
        return std::nullopt;
    }
}

std::string SizeText(const FrameSize& size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

std::optional<FrameSize> WholeFrame(standin::HostedCamera& camera) {
    const standin::RegionState state = camera.DescribeRegion();
    if (state.sensorWidth == 0 || state.sensorHeight == 0) return std::nullopt;
    // A binning below 1 counts as 1, so the division is safe from zero: 1280x1024 at binning 2
    // gives 640x512.
    const auto factor = static_cast<unsigned>(std::max(1, state.binning));
    return FrameSize{state.sensorWidth / factor, state.sensorHeight / factor};
}

bool ReadsWholeFrame(standin::HostedCamera& camera) {
    const standin::RegionState state = camera.DescribeRegion();
    return state.full && state.sensorWidth != 0 && state.sensorHeight != 0;
}

std::vector<std::string> BinningsToCheck(standin::HostedCamera& camera, bool quick) {
    try {
        const std::string now = camera.Read(standin::kBinningProperty);
        const std::vector<std::string> allowed =
            camera.Describe(standin::kBinningProperty).allowedValues;
        return quick || allowed.empty() ? std::vector<std::string>{now} : allowed;
    } catch (const standin::HostError&) {
        // One empty entry rather than an empty list: a loop over the result still runs once, and
        // SelectWholeFrame then leaves the binning alone.
        return {""};
    }
}

std::string BinningName(const std::string& binning) {
    return binning.empty() ? std::string() : " binning " + binning;
}

void SelectWholeFrame(standin::HostedCamera& camera, const std::string& binning) {
    if (!binning.empty() && camera.Read(standin::kBinningProperty) != binning) {
        camera.Write(standin::kBinningProperty, binning);
    }
    // Asked after the binning write, so that it judges the region as that write left it.
    if (!ReadsWholeFrame(camera)) camera.ResetRegion();
}

std::optional<double> FramePeriodMs(standin::HostedCamera& camera) {
    const std::optional<double> fps = ReadNumber(camera, kFpsProperty);
    const double exposureMs = ReadNumber(camera, standin::kExposureProperty).value_or(0.0);
    const double periodMs = fps && *fps > 0 ? 1000.0 / *fps : 0.0;
    // 50 frames per second with a 30 ms exposure gives max(20, 30) = 30 ms.
    const double longest = std::max(periodMs, exposureMs);
    if (longest <= 0) return std::nullopt;
    return longest;
}

double SnapAllowanceMs(standin::HostedCamera& camera) {
    const double delayMs = std::max(0.0, ReadNumber(camera, kSnapDelayProperty).value_or(0.0));
    const double exposureMs =
        std::max(0.0, ReadNumber(camera, standin::kExposureProperty).value_or(0.0));
    const double periodMs = FramePeriodMs(camera).value_or(0.0);
    // The period is already at least the exposure. No delay, 30 ms exposure and 50 frames per
    // second: 0 + 60 + 60 = 120 ms.
    return delayMs + 2 * exposureMs + 2 * periodMs;
}

}  // namespace conformance
