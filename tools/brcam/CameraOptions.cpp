// The options and camera readings snap and live share.
#include "tools/brcam/CameraOptions.h"

#include <climits>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <vector>

#include "tools/brcam/CommandLine.h"
#include "tools/brcam/Text.h"
#include "tools/standin_host/HostError.h"

namespace brcam {

using standin::HostedCamera;
using standin::HostError;

namespace {

constexpr double kMaxExposureMs = 1e7;

// X,Y,W,H as four whole numbers, or nothing.
std::optional<std::vector<unsigned>> ParseRoi(const std::string& text) {
    std::vector<unsigned> parts;
    std::istringstream fields(text);
    std::string field;
    while (std::getline(fields, field, ',')) {
        char* end = nullptr;
        const unsigned long value = std::strtoul(field.c_str(), &end, 10);
        if (field.empty() || *end != '\0' || field[0] == '-' || value > 0xffffffffUL) {
            return std::nullopt;
        }
        parts.push_back(static_cast<unsigned>(value));
    }
    if (parts.size() != 4) return std::nullopt;
    return parts;
}

}  // namespace

void AddShortcuts(CLI::App& command, Shortcuts& shortcuts) {
    command.add_option("--exposure", shortcuts.exposureMs, "Exposure in milliseconds")
        ->check(FiniteNumber(0, kMaxExposureMs, "milliseconds"));
    command.add_option("--binning", shortcuts.binning, "Binning factor")
        ->check(WholeNumber(1, INT_MAX));
    command.add_option("--roi", shortcuts.roi, "Region of interest X,Y,W,H in pixels")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                return ParseRoi(text) ? ""
                                      : "needs X,Y,W,H as four whole numbers, not \"" + text + "\"";
            },
            "", "Region"));
}

void ApplyShortcuts(HostedCamera& camera, const Shortcuts& shortcuts) {
    dev::Camera& device = camera.Device();
    if (shortcuts.binning) {
        camera.Check(device.SetBinningFactor(*shortcuts.binning),
                     "cannot set binning " + std::to_string(*shortcuts.binning));
    }
    if (shortcuts.roi) {
        const std::vector<unsigned> r = *ParseRoi(*shortcuts.roi);
        camera.Check(device.SetRegion(r[0], r[1], r[2], r[3]),
                     "cannot set the region " + *shortcuts.roi);
    }
    if (shortcuts.exposureMs) {
        // Written as the property, so that a refusal comes back with the camera's own code.
        WriteProperty(camera, "Exposure (msec)", Fixed(*shortcuts.exposureMs, 4));
    }
}

std::string ValueOr(HostedCamera& camera, const std::string& name) {
    if (!camera.Device().PropertyExists(name.c_str())) return "";
    try {
        return camera.Read(name);
    } catch (const HostError&) {
        return "";
    }
}

std::string RegionText(HostedCamera& camera) {
    unsigned x = 0, y = 0, width = 0, height = 0;
    if (camera.Device().GetRegion(x, y, width, height) != 0) return "";
    return std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(width) + "," +
           std::to_string(height);
}

imagefiles::KeyValues StartProperties(HostedCamera& camera) {
    imagefiles::KeyValues properties;
    for (const std::string& name : camera.PropertyNames()) {
        try {
            properties.emplace_back(name, camera.Read(name));
        } catch (const HostError&) {
        }
    }
    const std::string region = RegionText(camera);
    if (!region.empty()) properties.emplace_back("Region", region);
    return properties;
}

imagefiles::Compression CompressionOf(const std::string& name, const std::string& output) {
    if (name.empty()) return imagefiles::Compression::Default;
    if (output.empty() || imagefiles::FormatOf(output) != imagefiles::Format::OmeZarr) {
        throw imagefiles::WriteError("--compression applies to .ome.zarr stores only");
    }
    if (name == "none") return imagefiles::Compression::None;
    return imagefiles::Compression::Zstd;
}

void AddCompressionOption(CLI::App& command, std::string& compression) {
    command
        .add_option("--compression", compression,
                    "OME-Zarr compression: zstd (blosc, the default) or none")
        ->check(CLI::IsMember({"zstd", "none"}));
}

}  // namespace brcam
