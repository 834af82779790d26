// The brcam commands.
#include "tools/brcam/Commands.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "tools/brcam/Platform.h"
#include "tools/brcam/ProgressBar.h"
#include "tools/imagefiles/ImageWriter.h"
#include "tools/standin_host/HostError.h"
#include "tools/standin_host/LiveAcquisition.h"

namespace brcam {

namespace {

using standin::HostedCamera;
using standin::HostError;

// The signal that asked the live run to stop, or 0.
volatile std::sig_atomic_t interruptRequested = 0;

void OnInterrupt(int signal) { interruptRequested = signal; }

// Ctrl-C and SIGTERM stop the live run cleanly while the guard lives, so that the file is
// completed; afterwards they do what they did before.
class InterruptGuard {
public:
    InterruptGuard() {
        interruptRequested = 0;
        previousInterrupt = std::signal(SIGINT, OnInterrupt);
        previousTerminate = std::signal(SIGTERM, OnInterrupt);
    }
    ~InterruptGuard() {
        std::signal(SIGINT, previousInterrupt == SIG_ERR ? SIG_DFL : previousInterrupt);
        std::signal(SIGTERM, previousTerminate == SIG_ERR ? SIG_DFL : previousTerminate);
    }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

private:
    void (*previousInterrupt)(int) = SIG_DFL;
    void (*previousTerminate)(int) = SIG_DFL;
};

std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Limits as the camera reports them, without trailing zeros.
std::string Number(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

std::vector<unsigned> ParseRoi(const std::string& text) {
    std::vector<unsigned> parts;
    std::istringstream fields(text);
    std::string field;
    while (std::getline(fields, field, ',')) {
        char* end = nullptr;
        const unsigned long value = std::strtoul(field.c_str(), &end, 10);
        if (field.empty() || *end != '\0' || field[0] == '-' || value > 0xffffffffUL) {
            throw HostError("--roi needs X,Y,W,H as four whole numbers, not \"" + text + "\"");
        }
        parts.push_back(static_cast<unsigned>(value));
    }
    if (parts.size() != 4) {
        throw HostError("--roi needs X,Y,W,H as four whole numbers, not \"" + text + "\"");
    }
    return parts;
}

void ApplyShortcuts(HostedCamera& camera, const Shortcuts& shortcuts) {
    dev::Camera& device = camera.Device();
    if (shortcuts.binning) {
        camera.Check(device.SetBinningFactor(*shortcuts.binning),
                     "cannot set binning " + std::to_string(*shortcuts.binning));
    }
    if (shortcuts.roi) {
        const std::vector<unsigned> r = ParseRoi(*shortcuts.roi);
        camera.Check(device.SetRegion(r[0], r[1], r[2], r[3]),
                     "cannot set the region " + *shortcuts.roi);
    }
    if (shortcuts.exposureMs) {
        // Written as the property, so that a refusal comes back with the camera's own code.
        camera.Write("Exposure (msec)", Fixed(*shortcuts.exposureMs, 4));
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

// The camera's properties when the run starts, and its region, for the file's annotations.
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

// What a saved snap says about itself: the camera, exposure, binning and region.
imagefiles::FrameInfo SnapTags(HostedCamera& camera) {
    imagefiles::FrameInfo frame;
    frame.tags.emplace_back("Camera", camera.Label());
    for (const char* name : {"Name", "ProductName", "PixelType", "Binning", "Exposure (msec)"}) {
        const std::string value = ValueOr(camera, name);
        if (!value.empty()) frame.tags.emplace_back(name, value);
    }
    const std::string region = RegionText(camera);
    if (!region.empty()) frame.tags.emplace_back("Region", region);
    frame.exposureMs = camera.Device().GetExposureMs();
    return frame;
}

imagefiles::Compression CompressionOf(const std::string& name) {
    if (name.empty()) return imagefiles::Compression::Default;
    if (name == "none") return imagefiles::Compression::None;
    return imagefiles::Compression::Zstd;
}

// A live frame as the file receives it: its tags in the order the device sent them.
imagefiles::FrameInfo LiveFrame(const standin::QueuedImage& image, const standin::ImageTags& tags,
                                double exposureMs) {
    imagefiles::FrameInfo frame;
    if (tags.All().empty() && !image.serializedTags.empty()) {
        frame.tags.emplace_back("Tags", image.serializedTags);  // kept as it came
    }
    for (const standin::ImageTag& tag : tags.All()) {
        frame.tags.emplace_back(tag.StorageKey(), tag.ValueText());
    }
    const std::string elapsed = tags.ValueOr("ElapsedTime-ms", "");
    if (!elapsed.empty()) {
        char* end = nullptr;
        const double value = std::strtod(elapsed.c_str(), &end);
        if (end != elapsed.c_str() && value >= 0) frame.elapsedMs = value;
    }
    frame.exposureMs = exposureMs;
    return frame;
}

// "1 frame", "2 frames".
std::string Count(std::uint64_t number, const std::string& thing) {
    return std::to_string(number) + " " + thing + (number == 1 ? "" : "s");
}

std::string Times(std::uint64_t number) {
    return number == 1 ? "once" : number == 2 ? "twice" : std::to_string(number) + " times";
}

std::string JoinAllowed(const std::vector<std::string>& values) {
    std::string joined;
    for (const std::string& value : values) {
        joined += (joined.empty() ? "" : ", ") + value;
    }
    return joined;
}

void PrintTable(const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t c = 0; c < row.size(); ++c) {
            widths[c] = std::max(widths[c], row[c].size());
        }
    }
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            std::string cell = row[c];
            if (c + 1 < row.size()) cell.resize(widths[c] + 2, ' ');
            line += cell;
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        std::cout << line << '\n';
    }
}

std::string LiveNote(const standin::LiveProgress& progress) {
    const double fps = progress.seconds > 0 ? progress.framesOffered / progress.seconds : 0.0;
    return std::to_string(progress.framesConsumed) + " frames written, " + Fixed(fps, 1) +
           " frames/s, " + Fixed(progress.seconds, 1) + " s";
}

std::string MissingList(const standin::LiveSummary& summary) {
    std::string list;
    for (long number : summary.firstMissing) {
        list += (list.empty() ? "" : ", ") + std::to_string(number);
    }
    if (summary.missingImageNumbers > summary.firstMissing.size()) list += ", ...";
    return list;
}

}  // namespace

int Info(Session& session) {
    standin::Module& module = session.Module();
    std::cout << "module:            " << module.Path() << '\n'
              << "module version:    " << module.ModuleVersion() << '\n'
              << "interface version: " << module.InterfaceVersion() << '\n'
              << "catalogue:\n";
    const std::vector<standin::CatalogueEntry> catalogue = module.Catalogue();
    for (std::size_t i = 0; i < catalogue.size(); ++i) {
        const auto& entry = catalogue[i];
        std::cout << "  " << i << "  " << entry.name << "  type " << entry.type
                  << (entry.type == standin::kCameraDeviceType ? " (camera)" : "") << "  \""
                  << entry.description << "\"\n";
    }
    HostedCamera& camera = session.Open();
    std::cout << "device \"" << session.DeviceName() << "\" as \"" << camera.Label() << "\":\n";
    for (const char* name : {"Name", "Description", "ProductName", "PixelType",
                             "ImageDeviceSize_H(pixel)", "ImageDeviceSize_V(pixel)"}) {
        const std::string value = ValueOr(camera, name);
        if (!value.empty()) std::cout << "  " << name << ": " << value << '\n';
    }
    return kExitOk;
}

int Props(Session& session) {
    HostedCamera& camera = session.Open();
    std::vector<std::vector<std::string>> rows = {
        {"NAME", "TYPE", "VALUE", "READ-ONLY", "LIMITS", "ALLOWED VALUES"}};
    for (const std::string& name : camera.PropertyNames()) {
        const standin::PropertyInfo info = camera.Describe(name);
        rows.push_back({info.name, standin::PropertyTypeName(info.type),
                        info.readStatus == 0 ? info.value : "(" + info.value + ")",
                        info.readOnly ? "yes" : "no",
                        info.hasLimits ? Number(info.low) + " .. " + Number(info.high) : "",
                        JoinAllowed(info.allowedValues)});
    }
    PrintTable(rows);
    return kExitOk;
}

int Get(Session& session, const std::vector<std::string>& names) {
    HostedCamera& camera = session.Open();
    int status = kExitOk;
    for (const std::string& name : names) {
        try {
            std::cout << name << '=' << camera.Read(name) << '\n';
        } catch (const HostError& e) {
            std::cerr << "brcam: " << e.what() << '\n';
            status = kExitError;
        }
    }
    return status;
}

int Snap(Session& session, const SnapOptions& options) {
    imagefiles::FormatOf(options.output);  // an ending no writer takes fails before the camera
    HostedCamera& camera = session.Open();
    ApplyShortcuts(camera, options.shortcuts);
    imagefiles::RequireWritable(options.output, camera.Device().ImageBytesPerPixel(), false);
    imagefiles::StackInfo info;
    info.properties = StartProperties(camera);
    info.compression = CompressionOf(options.compression);
    const imagefiles::FrameInfo tags = SnapTags(camera);
    const standin::Frame frame = camera.Snap();
    const imagefiles::ImageView view{frame.pixels.data(), frame.width, frame.height,
                                     frame.bytesPerPixel};
    std::unique_ptr<imagefiles::ImageWriter> file = imagefiles::Open(options.output, info);
    file->Add(view, tags);
    file->Close();
    std::cout << "snap: wrote " << options.output << " (" << frame.width << "x" << frame.height
              << ", " << imagefiles::DescribeLayout(view) << ")\n";
    return kExitOk;
}

int Live(Session& session, const LiveOptions& options) {
    if (!options.output.empty()) imagefiles::FormatOf(options.output);
    HostedCamera& camera = session.Open();
    ApplyShortcuts(camera, options.shortcuts);
    const double exposureMs = camera.Device().GetExposureMs();

    std::unique_ptr<imagefiles::ImageWriter> stack;
    if (!options.output.empty()) {
        imagefiles::RequireWritable(options.output, camera.Device().ImageBytesPerPixel(), true);
        imagefiles::StackInfo info;
        info.stack = true;
        info.properties = StartProperties(camera);
        info.compression = CompressionOf(options.compression);
        info.expectedFrames = options.count > 0 ? static_cast<std::uint64_t>(options.count) : 0;
        stack = imagefiles::Open(options.output, info);
    }
    // Runs on the live consumer thread; a write that fails throws and so stops the run.
    const standin::FrameConsumer write = [&stack, exposureMs](const standin::QueuedImage& image,
                                                              const standin::ImageTags& tags) {
        if (!stack) return;
        stack->Add({image.pixels.data(), image.width, image.height, image.bytesPerPixel},
                   LiveFrame(image, tags, exposureMs));
    };

    // A long exposure must not look like a stalled camera.
    standin::LiveOptions run;
    run.count = options.count;
    run.seconds = options.seconds;
    run.endOnOverflow = options.endOnOverflow;
    run.stallTimeout = std::chrono::milliseconds(
        static_cast<long long>(options.stallSeconds * 1000 + 3 * std::max(0.0, exposureMs)));
    const InterruptGuard interruptGuard;
    run.interrupted = [] { return interruptRequested != 0; };
    ProgressBar bar(StandardErrorIsTerminal());
    run.progress = [&bar, &options](const standin::LiveProgress& progress) {
        if (options.count > 0) {
            bar.Show(static_cast<double>(progress.framesOffered), options.count,
                     LiveNote(progress));
        } else {
            bar.Show(progress.seconds, options.seconds, LiveNote(progress));
        }
    };
    const standin::LiveSummary summary = standin::RunLive(camera, session.Host(), run, write);
    bar.Finish();
    std::string closeError;
    if (stack) {
        try {
            stack->Close();
        } catch (const imagefiles::WriteError& e) {
            closeError = e.what();
        }
    }
    const std::uint64_t written = stack ? stack->FramesWritten() : summary.framesConsumed;

    const standin::QueueStatistics& queue = summary.queue;
    const standin::QueueCapacity capacity = session.Host().Queue().Capacity();
    std::cout << "live: " << queue.FramesOffered() << " frames in " << Fixed(summary.seconds, 2)
              << " s: " << Fixed(summary.FramesPerSecond(), 1) << " frames per second, "
              << Fixed(summary.MebibytesPerSecond(), 1) << " MiB/s\n"
              << "queue: " << capacity.frames << " frames / "
              << Fixed(static_cast<double>(capacity.bytes) / (1024.0 * 1024.0), 0)
              << " MiB, queue-full events: " << queue.queueFullEvents
              << ", frames lost: " << summary.FramesLost() << '\n';
    // Every frame taken is written, lost at the queue, or not written after a failed write.
    const std::uint64_t notWritten = summary.FramesOffered() - summary.FramesLost() - written;
    std::cout << "frames: " << summary.FramesOffered() << " taken, " << written
              << (stack ? " written, " : " received, ") << summary.FramesLost() << " lost, "
              << notWritten << (stack ? " not written\n" : " not received\n");
    if (stack) {
        if (written > 0) {
            std::cout << "live: wrote " << options.output << " (" << written
                      << (imagefiles::FormatOf(options.output) == imagefiles::Format::OmeZarr
                              ? " frames)\n"
                              : " pages)\n");
        } else {
            std::cout << "live: no frame written; " << options.output << " not kept\n";
        }
    } else {
        std::cout << "live: " << summary.framesConsumed << " frames received (no -o, not saved)\n";
    }

    int status = kExitOk;
    if (!summary.consumerError.empty()) {
        std::cerr << "brcam: writing stopped the run: " << summary.consumerError << '\n';
        status = kExitError;
    }
    if (!closeError.empty()) {
        std::cerr << "brcam: " << closeError << '\n';
        status = kExitError;
    }
    if (notWritten > 0) {
        std::cerr << "brcam: " << Count(notWritten, "frame") << " taken but not written"
                  << (stack ? " to " + options.output : std::string()) << '\n';
        status = kExitError;
    }
    if (summary.stalled) {
        std::cerr << "brcam: no frame arrived for " << run.stallTimeout.count() / 1000
                  << " s; the run was stopped\n";
        status = kExitError;
    }
    const bool endedOnOverflow =
        summary.endedEarly && options.endOnOverflow && queue.queueFullEvents > 0;
    if (endedOnOverflow) {
        std::cerr << "brcam: the image queue was full and the run ended on overflow "
                     "(--end-on-overflow) after "
                  << (options.count > 0
                          ? std::to_string(queue.FramesOffered()) + " of " +
                                Count(static_cast<std::uint64_t>(options.count), "frame")
                          : Count(queue.FramesOffered(), "frame"))
                  << '\n';
        status = kExitError;
    } else if (summary.endedEarly) {
        std::cerr << "brcam: the camera ended the run by itself after "
                  << (options.count > 0
                          ? std::to_string(queue.FramesOffered()) + " of " +
                                Count(static_cast<std::uint64_t>(options.count), "frame")
                          : Count(queue.FramesOffered(), "frame"))
                  << "; see its log lines above\n";
        status = kExitError;
    }
    if (summary.untaggedFrames) {
        std::cerr << "brcam: " << summary.untaggedFrames << " frames came with malformed tags\n";
    }
    if (summary.interrupted) {
        const bool terminated = interruptRequested == SIGTERM;
        std::cerr << "brcam: " << (terminated ? "terminated" : "interrupted")
                  << "; the run was stopped\n";
        if (status == kExitOk) status = terminated ? kExitTerminated : kExitInterrupted;
    }
    if (summary.FramesLost() > 0) {
        std::cerr << "brcam: " << Count(summary.FramesLost(), "frame")
                  << " lost: the image queue was full " << Times(queue.queueFullEvents)
                  << (options.endOnOverflow ? " and refused the frame"
                                            : " and dropped the frames waiting in it");
        if (summary.missingImageNumbers)
            std::cerr << " (image numbers " << MissingList(summary) << ")";
        std::cerr << "\n";
        if (status == kExitOk) status = kExitFramesLost;
    }
    return status;
}

}  // namespace brcam
