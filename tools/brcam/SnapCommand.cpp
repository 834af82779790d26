// `brcam snap`: one frame saved to an image file.
#include "tools/brcam/Commands.h"

#include <iostream>
#include <memory>

#include "tools/brcam/CameraOptions.h"
#include "tools/framefiles/FileSink.h"
#include "tools/imagefiles/ImageWriter.h"

namespace brcam {

namespace {

using standin::HostedCamera;

struct SnapOptions {
    std::string output;
    std::string compression;  // OME-Zarr: "zstd" or "none"; empty for the default
    Shortcuts shortcuts;
};

// Whatever the options alone can decide is checked first, then the camera is opened and set up,
// then the output is checked against it, and only then is a frame taken.
int Snap(Context& context, const SnapOptions& options) {
    // An ending no writer takes fails before the camera is opened.
    imagefiles::FormatOf(options.output);
    const imagefiles::Compression compression = CompressionOf(options.compression, options.output);
    HostedCamera& camera = context.session.Open();
    ApplyShortcuts(camera, options.shortcuts);
    // The false matches OutputFile(false) in AddSnapCommand: one image, not a stack, so .png, .pgm
    // and .ppm are accepted too. Keep the two in step.
    RequireOutputFits(camera, options.output, false);
    imagefiles::StackInfo info;
    // Read after the shortcuts and before the exposure, so that the file records the settings the
    // frame was taken with.
    info.properties = camera.RecordedProperties();
    info.compression = compression;
    const standin::Frame frame = camera.Snap();
    // The view serves only to word the layout for the report; WriteSnap is given the frame itself.
    const imagefiles::ImageView view = framefiles::ViewOf(frame);
    framefiles::WriteSnap(options.output, info, frame);
    const std::string layout = imagefiles::DescribeLayout(view);
    if (context.output.json) {
        PrintJson({{"output", options.output},
                   {"width", frame.width},
                   {"height", frame.height},
                   {"bytesPerPixel", frame.bytesPerPixel},
                   {"layout", layout}});
    } else {
        // Reached only when WriteSnap returned normally, so "wrote" is never printed after a write
        // that threw.
        std::cout << "snap: wrote " << options.output << " (" << frame.width << "x" << frame.height
                  << ", " << layout << ")\n";
    }
    return kExitOk;
}

}  // namespace

void AddSnapCommand(CommandLine& commandLine) {
    // The parser stores into these fields after this function returns; the lambda's copy of the
    // pointer keeps them alive until the command runs.
    auto options = std::make_shared<SnapOptions>();
    CLI::App* snap =
        commandLine.Add("snap", "Take one frame and save it",
                        [options](Context& context) { return Snap(context, *options); });
    snap->add_option("-o,--output", options->output,
                     "Image file: .tif/.ome.tif (OME-TIFF), .ome.zarr, .png, .pgm or .ppm")
        ->required()
        ->check(OutputFile(false));
    AddCompressionOption(*snap, options->compression);
    AddShortcuts(*snap, options->shortcuts);
}

}  // namespace brcam
