// The brcam commands.
#include "tools/brcam/Commands.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "tools/brcam/ImageFiles.h"
#include "tools/brcam/Platform.h"
#include "tools/brcam/ProgressBar.h"
#include "tools/standin_host/HostError.h"
#include "tools/standin_host/LiveAcquisition.h"

namespace brcam {

namespace {

using standin::HostedCamera;
using standin::HostError;

volatile std::sig_atomic_t interruptRequested = 0;

void OnInterrupt(int) { interruptRequested = 1; }

// Ctrl-C stops the live run cleanly while the guard lives; afterwards it does what it did before.
class InterruptGuard {
public:
    InterruptGuard() {
        interruptRequested = 0;
        previous = std::signal(SIGINT, OnInterrupt);
    }
    ~InterruptGuard() { std::signal(SIGINT, previous == SIG_ERR ? SIG_DFL : previous); }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

private:
    void (*previous)(int) = SIG_DFL;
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

// What a saved snap says about itself, one "name=value" line each.
std::string SnapDescription(HostedCamera& camera) {
    std::string lines = "Camera=" + camera.Label() + "\n";
    for (const char* name : {"Name", "ProductName", "PixelType", "Binning", "Exposure (msec)"}) {
        const std::string value = ValueOr(camera, name);
        if (!value.empty()) lines += std::string(name) + "=" + value + "\n";
    }
    return lines;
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
    RequireWritable(options.output, false);
    HostedCamera& camera = session.Open();
    ApplyShortcuts(camera, options.shortcuts);
    const standin::Frame frame = camera.Snap();
    const ImageView view{frame.pixels.data(), frame.width, frame.height, frame.bytesPerPixel};
    WriteImage(options.output, view, SnapDescription(camera));
    std::cout << "snap: wrote " << options.output << " (" << frame.width << "x" << frame.height
              << ", " << DescribeLayout(view) << ")\n";
    return kExitOk;
}

int Live(Session& session, const LiveOptions& options) {
    if (!options.output.empty()) RequireWritable(options.output, true);
    HostedCamera& camera = session.Open();
    ApplyShortcuts(camera, options.shortcuts);

    std::unique_ptr<StackWriter> stack;
    if (!options.output.empty()) stack = OpenStack(options.output);
    const standin::FrameConsumer write = [&stack](const standin::QueuedImage& image,
                                                  const standin::ImageTags& tags) {
        if (!stack) return;
        const std::string description = tags.All().empty() ? image.serializedTags : tags.Describe();
        stack->Append({image.pixels.data(), image.width, image.height, image.bytesPerPixel},
                      description);
    };

    // A long exposure must not look like a stalled camera.
    const double exposureMs = camera.Device().GetExposureMs();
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
    if (stack) stack->Close();

    const standin::QueueStatistics& queue = summary.queue;
    const standin::QueueCapacity capacity = session.Host().Queue().Capacity();
    std::cout << "live: " << queue.FramesOffered() << " frames in " << Fixed(summary.seconds, 2)
              << " s: " << Fixed(summary.FramesPerSecond(), 1) << " frames per second, "
              << Fixed(summary.MebibytesPerSecond(), 1) << " MiB/s\n"
              << "queue: " << capacity.frames << " frames / "
              << Fixed(static_cast<double>(capacity.bytes) / (1024.0 * 1024.0), 0)
              << " MiB, queue-full events: " << queue.queueFullEvents
              << ", frames lost: " << summary.FramesLost() << '\n';
    if (stack) {
        std::cout << "live: wrote " << options.output << " (" << stack->Pages() << " pages)\n";
    } else {
        std::cout << "live: " << summary.framesConsumed << " frames received (no -o, not saved)\n";
    }

    int status = kExitOk;
    if (!summary.consumerError.empty()) {
        std::cerr << "brcam: writing stopped the run: " << summary.consumerError << '\n';
        status = kExitError;
    }
    if (summary.stalled) {
        std::cerr << "brcam: no frame arrived for " << run.stallTimeout.count() / 1000
                  << " s; the run was stopped\n";
        status = kExitError;
    }
    if (summary.endedEarly) {
        std::cerr << "brcam: the camera ended the run by itself after " << queue.FramesOffered()
                  << (options.count > 0 ? " of " + std::to_string(options.count) : std::string())
                  << " frames; see its log lines above\n";
        status = kExitError;
    }
    if (summary.untaggedFrames) {
        std::cerr << "brcam: " << summary.untaggedFrames << " frames came with malformed tags\n";
    }
    if (summary.interrupted) {
        std::cerr << "brcam: interrupted; the run was stopped\n";
        if (status == kExitOk) status = kExitInterrupted;
    }
    if (summary.FramesLost() > 0) {
        std::cerr << "brcam: " << summary.FramesLost() << " frames lost: the image queue was full "
                  << queue.queueFullEvents << " times and dropped its frames";
        if (summary.missingImageNumbers)
            std::cerr << " (image numbers " << MissingList(summary) << ")";
        std::cerr << "\n";
        if (status == kExitOk) status = kExitFramesLost;
    }
    return status;
}

}  // namespace brcam
