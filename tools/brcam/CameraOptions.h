// What snap and live share: the --exposure, --binning and --roi shortcuts, --compression, and
// the camera's readings that the files they write record.
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string>

#include "tools/imagefiles/ImageWriter.h"
#include "tools/standin_host/HostedCamera.h"

namespace brcam {

struct Shortcuts {
    std::optional<double> exposureMs;
    std::optional<int> binning;
    std::optional<std::string> roi;  // X,Y,W,H
};

// Adds --exposure, --binning and --roi to `command`.
void AddShortcuts(CLI::App& command, Shortcuts& shortcuts);
// Writes the shortcuts given to the camera: binning, then the region, then the exposure.
// Throws HostError. Runs on the command's thread.
void ApplyShortcuts(standin::HostedCamera& camera, const Shortcuts& shortcuts);

// An -o value as a CLI11 check: a name with an ending the writers take, and for a stack one
// whose format holds more than one image. Refusals are usage errors.
CLI::Validator OutputFile(bool stack);

// Adds --compression (zstd or none) to `command`.
void AddCompressionOption(CLI::App& command, std::string& compression);
// Refuses --compression for a file that cannot be compressed, rather than ignore it.
// Throws UsageError.
imagefiles::Compression CompressionOf(const std::string& name, const std::string& output);
// Refuses an -o name that cannot hold the camera's images (a .ppm for a grey camera, a .pgm for
// a colour one) with UsageError; images no file holds are the camera's fault (WriteError).
void RequireOutputFits(standin::HostedCamera& camera, const std::string& path, bool stack);

// A property's value, or "" when the camera has no such property or cannot read it.
std::string ValueOr(standin::HostedCamera& camera, const std::string& name);

}  // namespace brcam
