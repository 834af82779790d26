// brcam: shows a camera module working — its catalogue, properties, a snap and a live run.
#include <CLI/CLI.hpp>

#include <csignal>
#include <exception>
#include <iostream>

#include "tools/brcam/Commands.h"
#include "tools/brcam/Session.h"
#include "tools/standin_host/HostError.h"
#include "tools/standin_host/ImageTags.h"

namespace {

void AddShortcuts(CLI::App& command, brcam::Shortcuts& shortcuts) {
    command.add_option("--exposure", shortcuts.exposureMs, "Exposure in milliseconds");
    command.add_option("--binning", shortcuts.binning, "Binning factor");
    command.add_option("--roi", shortcuts.roi, "Region of interest X,Y,W,H in pixels");
}

}  // namespace

int main(int argc, char** argv) {
#ifdef SIGXFSZ
    // Past a file size limit a write fails with its reason instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    CLI::App app{"brcam - drive a camera device module through the stand-in host"};
    app.require_subcommand(1);
    app.fallthrough();

    brcam::SessionOptions session;
    app.add_option("--module", session.modulePath,
                   "Module file to load (default: the module beside brcam)");
    app.add_option("--model", session.model, "Simulated camera model (sets BRCAMD_MODEL)")
        ->check(CLI::IsMember({"mono", "color", "color-roi"}));
    app.add_option("--device", session.deviceName,
                   "Catalogue name of the device (default: the first camera)");
    app.add_option("--label", session.label, "Label the host gives the device")
        ->capture_default_str();
    app.add_option("--set", session.settings,
                   "Set a property before the command runs; repeatable, applied in order")
        ->type_name("NAME=VALUE")
        ->allow_extra_args(false);

    CLI::App* info = app.add_subcommand("info", "Module and interface versions, catalogue, device");
    CLI::App* props = app.add_subcommand("props", "Table of every property after Initialize");

    std::vector<std::string> names;
    CLI::App* get = app.add_subcommand("get", "Print property values");
    get->add_option("NAME", names, "Property names")->required();

    brcam::SnapOptions snap;
    CLI::App* snapCommand = app.add_subcommand("snap", "Take one frame and save it");
    snapCommand
        ->add_option("-o,--output", snap.output,
                     "Image file: .tif/.ome.tif (OME-TIFF), .ome.zarr, .png, .pgm or .ppm")
        ->required();
    snapCommand
        ->add_option("--compression", snap.compression,
                     "OME-Zarr compression: zstd (blosc, the default) or none")
        ->check(CLI::IsMember({"zstd", "none"}));
    AddShortcuts(*snapCommand, snap.shortcuts);

    brcam::LiveOptions live;
    double queueMib = static_cast<double>(session.queue.bytes) / (1024.0 * 1024.0);
    CLI::App* liveCommand = app.add_subcommand("live", "Run a live acquisition");
    auto* count = liveCommand->add_option("-n,--count", live.count, "Number of frames")
                      ->check(CLI::PositiveNumber);
    auto* seconds = liveCommand->add_option("--seconds", live.seconds, "Run for this long")
                        ->check(CLI::PositiveNumber);
    count->excludes(seconds);
    liveCommand->add_option(
        "-o,--output", live.output,
        "Stack file: .tif/.ome.tif (OME-TIFF, BigTIFF), .ome.zarr, or .pgm/.ppm");
    liveCommand
        ->add_option("--compression", live.compression,
                     "OME-Zarr compression: zstd (blosc, the default) or none")
        ->check(CLI::IsMember({"zstd", "none"}));
    liveCommand->add_option("--queue-frames", session.queue.frames, "Image queue capacity, frames")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    liveCommand->add_option("--queue-mib", queueMib, "Image queue capacity, MiB")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    liveCommand->add_flag("--end-on-overflow", live.endOnOverflow,
                          "End the run when the queue is full instead of clearing it");
    liveCommand
        ->add_option("--stall-timeout", live.stallSeconds,
                     "Give up when no frame arrives for this many seconds")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    AddShortcuts(*liveCommand, live.shortcuts);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }
    if (liveCommand->parsed() && live.count == 0 && live.seconds <= 0) {
        std::cerr << "brcam: live needs -n N or --seconds S\n";
        return brcam::kExitError;
    }
    session.queue.bytes = static_cast<std::size_t>(queueMib * 1024.0 * 1024.0);

    try {
        brcam::Session running(session);
        if (info->parsed()) return brcam::Info(running);
        if (props->parsed()) return brcam::Props(running);
        if (get->parsed()) return brcam::Get(running, names);
        if (snapCommand->parsed()) return brcam::Snap(running, snap);
        return brcam::Live(running, live);
    } catch (const std::exception& e) {
        std::cerr << "brcam: " << e.what() << '\n';
        return brcam::kExitError;
    }
}
