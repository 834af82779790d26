// The options and camera readings snap and live share.
#include "tools/brcam/CameraOptions.h"

#include <climits>
#include <optional>

#include "tools/brcam/CommandLine.h"
#include "tools/brcam/Text.h"
#include "tools/standin_host/Region.h"

namespace brcam {

using standin::HostedCamera;

namespace {

// Ten thousand seconds. FiniteNumber includes its upper end, so exactly 10000000 is still
// accepted.
constexpr double kMaxExposureMs = 1e7;

}  // namespace

void AddShortcuts(CLI::App& command, Shortcuts& shortcuts) {
    // FiniteNumber leaves out its lower end, so 0 is refused while 0.5 passes.
    command.add_option("--exposure", shortcuts.exposureMs, "Exposure in milliseconds")
        ->check(FiniteNumber(0, kMaxExposureMs, "milliseconds"));
    command.add_option("--binning", shortcuts.binning, "Binning factor")
        ->check(WholeNumber(1, INT_MAX));
    command.add_option("--roi", shortcuts.roi, "Region of interest X,Y,W,H in pixels")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                // The text is only checked here and stays a string; ApplyShortcuts parses it
                // again. Text that is not four whole numbers and a region that is too small get
                // separate messages.
                const std::optional<standin::Region> region = standin::ParseRegion(text);
                if (!region) return "needs X,Y,W,H as four whole numbers, not \"" + text + "\"";
                if (!standin::RegionProblem(*region).empty()) {
                    return "needs a width and a height of at least 1 pixel, not \"" + text + "\"";
                }
                return "";
            },
            "", "Region"));
}

CLI::Validator OutputFile(bool stack) {
    return CLI::Validator(
        [stack](std::string& path) -> std::string {
            if (path.empty()) return "needs a file name";
            // Grey and colour cameras take different plain formats; a name neither can use is
            // wrong whatever the camera.
            std::string problem;
            // The camera's pixel size is not known while the command line is parsed, so one
            // accepted size is enough. When both are refused, the message for 4 bytes is returned;
            // RequireOutputFits repeats the test with the camera's real size.
            for (const unsigned bytesPerPixel : {1u, 4u}) {
                try {
                    imagefiles::RequireWritable(path, bytesPerPixel, stack);
                    return "";
                } catch (const imagefiles::WriteError& e) {
                    problem = e.what();
                }
            }
            return problem;
        },
        "FILE", "OutputFile");
}

void ApplyShortcuts(HostedCamera& camera, const Shortcuts& shortcuts) {
    if (shortcuts.binning) camera.SetBinning(*shortcuts.binning);
    // ParseRegion's result is used without a test, so the text must already have passed the --roi
    // check in AddShortcuts.
    if (shortcuts.roi) camera.SetRegion(*standin::ParseRegion(*shortcuts.roi));
    if (shortcuts.exposureMs) {
        // Written as the property, so that a refusal comes back with the camera's own code.
        WriteProperty(camera, standin::kExposureProperty, Fixed(*shortcuts.exposureMs, 4));
    }
}

std::string ValueOr(HostedCamera& camera, const std::string& name) {
    // A missing property is answered without a read. Of the exceptions a read can throw, only
    // HostError becomes ""; others reach the caller.
    if (!camera.HasProperty(name)) return "";
    try {
        return camera.Read(name);
    } catch (const standin::HostError&) {
        return "";
    }
}

imagefiles::Compression CompressionOf(const std::string& name, const std::string& output) {
    // An empty name means the option was not given, which suits any output, so this comes before
    // the format test.
    if (name.empty()) return imagefiles::Compression::Default;
    if (output.empty() || imagefiles::FormatOf(output) != imagefiles::Format::OmeZarr) {
        throw UsageError("--compression applies to .ome.zarr stores only");
    }
    if (name == "none") return imagefiles::Compression::None;
    // Any name other than "none" ends here, which relies on the IsMember check in
    // AddCompressionOption.
    return imagefiles::Compression::Zstd;
}

void RequireOutputFits(HostedCamera& camera, const std::string& path, bool stack) {
    const unsigned bytesPerPixel = camera.Geometry().bytesPerPixel;
    try {
        imagefiles::RequireWritable(path, bytesPerPixel, stack);
    } catch (const imagefiles::WriteError& e) {
        // A grey or colour camera could use another file name, so the refusal is a usage error.
        // With other pixel sizes, such as 2 bytes, no name would help and the WriteError goes on
        // unchanged.
        if (bytesPerPixel == 1 || bytesPerPixel == 4) throw UsageError(e.what());
        throw;
    }
}

void AddCompressionOption(CLI::App& command, std::string& compression) {
    command
        .add_option("--compression", compression,
                    "OME-Zarr compression: zstd (blosc, the default) or none")
        ->check(CLI::IsMember({"zstd", "none"}));
}

}  // namespace brcam
