// `brcam live`: a live run, saved to a stack file or only received, and its summary.
#include "tools/brcam/Commands.h"

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "tools/brcam/CameraOptions.h"
#include "tools/brcam/Interrupt.h"
#include "tools/brcam/Text.h"
#include "tools/imagefiles/ImageWriter.h"
#include "tools/standin_host/LiveAcquisition.h"

namespace brcam {

namespace {

using nlohmann::ordered_json;
using standin::HostedCamera;

// Option bounds: beyond them a value is a typing slip, and the arithmetic on it would overflow.
constexpr double kMaxRunSeconds = 1e6;            // about eleven days
constexpr double kMaxStallSeconds = 86400;        // a day
constexpr double kMaxQueueMib = 1024.0 * 1024.0;  // 1 TiB
constexpr int kMaxQueueFrames = 1000000;
constexpr double kMib = 1024.0 * 1024.0;

// "1 frame", "2 frames".
std::string Count(std::uint64_t number, const std::string& thing) {
    return std::to_string(number) + " " + thing + (number == 1 ? "" : "s");
}

std::string Times(std::uint64_t number) {
    return number == 1 ? "once" : number == 2 ? "twice" : std::to_string(number) + " times";
}

// A live frame as the file receives it: its tags in the order the device sent them.
imagefiles::FrameInfo LiveFrame(const standin::QueuedImage& image, const standin::ImageTags& tags,
                                double exposureMs) {
    imagefiles::FrameInfo frame;
    frame.tags.reserve(tags.All().size() + 1);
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

struct LiveOptions {
    int count = 0;
    double seconds = 0.0;
    std::string output;
    bool endOnOverflow = false;
    double stallSeconds = 10.0;
    std::string compression;  // OME-Zarr: "zstd" or "none"; empty for the default
    Shortcuts shortcuts;
};

// Everything a finished live run reports.
struct LiveReport {
    const LiveOptions& options;
    standin::LiveSummary summary;
    standin::QueueCapacity capacity;
    std::chrono::milliseconds stallTimeout;
    bool saved = false;           // frames went to a file
    std::uint64_t written = 0;    // frames in the file, or frames received without one
    std::string closeError = "";  // why the file could not be completed
    bool terminated = false;      // stopped by SIGTERM rather than Ctrl-C

    // Every frame taken is written, lost at the queue, or not written after a failed write.
    std::uint64_t NotWritten() const {
        return summary.FramesOffered() - summary.FramesLost() - written;
    }
    std::string FramesOfCount(std::uint64_t frames) const {
        return options.count > 0 ? std::to_string(frames) + " of " +
                                       Count(static_cast<std::uint64_t>(options.count), "frame")
                                 : Count(frames, "frame");
    }
};

// The exit status of a live run and the reasons for it, one message each.
struct LiveVerdict {
    int status = kExitOk;
    std::vector<std::string> problems;
};

std::string MissingList(const standin::LiveSummary& summary) {
    std::string list;
    for (long number : summary.firstMissing) {
        list += (list.empty() ? "" : ", ") + std::to_string(number);
    }
    if (summary.missingImageNumbers > summary.firstMissing.size()) list += ", ...";
    return list;
}

std::string LiveNote(const standin::LiveProgress& progress) {
    const double fps = progress.seconds > 0 ? progress.framesOffered / progress.seconds : 0.0;
    return std::to_string(progress.framesConsumed) + " frames written, " + Fixed(fps, 1) +
           " frames/s, " + Fixed(progress.seconds, 1) + " s";
}

// The exit rules of a live run: any failure gives 1; otherwise a run stopped by Ctrl-C gives
// 130 (by SIGTERM 143), and a run that lost frames 3.
LiveVerdict JudgeLive(const LiveReport& report) {
    const standin::LiveSummary& summary = report.summary;
    const LiveOptions& options = report.options;
    const std::uint64_t offered = summary.FramesOffered();
    LiveVerdict verdict;
    const auto fail = [&verdict](const std::string& problem) {
        verdict.problems.push_back(problem);
        verdict.status = kExitError;
    };
    if (!summary.consumerError.empty()) fail("writing stopped the run: " + summary.consumerError);
    if (!report.closeError.empty()) fail(report.closeError);
    if (report.NotWritten() > 0) {
        fail(Count(report.NotWritten(), "frame") + " taken but not written" +
             (report.saved ? " to " + options.output : std::string()));
    }
    if (summary.stalled) {
        fail("no frame arrived for " + Number(report.stallTimeout.count() / 1000.0) +
             " s (the stall timeout of " + Number(options.stallSeconds) +
             " s plus three exposures); the run was stopped");
    }
    if (summary.endedEarly && options.endOnOverflow && summary.queue.queueFullEvents > 0) {
        fail("the image queue was full and the run ended on overflow (--end-on-overflow) after " +
             report.FramesOfCount(offered));
    } else if (summary.endedEarly) {
        fail("the camera ended the run by itself after " + report.FramesOfCount(offered) +
             "; see its log lines above");
    }
    if (summary.untaggedFrames) {
        fail(Count(summary.untaggedFrames, "frame") + " came with malformed tags");
    }
    if (summary.interrupted) {
        verdict.problems.push_back(std::string(report.terminated ? "terminated" : "interrupted") +
                                   "; the run was stopped");
        if (verdict.status == kExitOk) {
            verdict.status = report.terminated ? kExitTerminated : kExitInterrupted;
        }
    }
    if (summary.FramesLost() > 0) {
        std::string problem =
            Count(summary.FramesLost(), "frame") + " lost: the image queue was full " +
            Times(summary.queue.queueFullEvents) +
            (options.endOnOverflow ? " and refused it" : " and dropped the frames waiting in it");
        if (summary.missingImageNumbers) problem += " (image numbers " + MissingList(summary) + ")";
        verdict.problems.push_back(problem);
        if (verdict.status == kExitOk) verdict.status = kExitFramesLost;
    }
    return verdict;
}

void PrintLiveJson(const LiveReport& report, const LiveVerdict& verdict) {
    const standin::LiveSummary& summary = report.summary;
    const standin::QueueStatistics& queue = summary.queue;
    ordered_json output = nullptr;
    if (report.saved) output = {{"path", report.options.output}, {"frames", report.written}};
    const auto textOrNull = [](const std::string& text) {
        return text.empty() ? ordered_json(nullptr) : ordered_json(text);
    };
    PrintJson({{"frames",
                {{"taken", summary.FramesOffered()},
                 {"received", summary.framesConsumed},
                 {"written", report.saved ? report.written : 0},
                 {"lost", summary.FramesLost()},
                 {"notWritten", report.NotWritten()},
                 {"missingImageNumbers", summary.missingImageNumbers},
                 {"firstMissingImageNumbers", summary.firstMissing},
                 {"malformedTags", summary.untaggedFrames}}},
               {"seconds", summary.seconds},
               {"framesPerSecond", summary.FramesPerSecond()},
               {"mebibytesPerSecond", summary.MebibytesPerSecond()},
               {"queue",
                {{"capacityFrames", report.capacity.frames},
                 {"capacityBytes", report.capacity.bytes},
                 {"queueFullEvents", queue.queueFullEvents},
                 {"clears", queue.clears},
                 {"framesDropped", queue.framesDropped}}},
               {"output", output},
               {"interrupted", summary.interrupted},
               {"stalled", summary.stalled},
               {"endedEarly", summary.endedEarly},
               {"writeError", textOrNull(summary.consumerError.empty() ? report.closeError
                                                                       : summary.consumerError)},
               {"exitStatus", verdict.status},
               {"problems", verdict.problems}});
}

// The summary of a live run on standard output: a few lines, or one JSON document.
void PrintLiveSummary(const LiveReport& report, const LiveVerdict& verdict, bool json) {
    if (json) {
        PrintLiveJson(report, verdict);
        return;
    }
    const standin::LiveSummary& summary = report.summary;
    const standin::QueueStatistics& queue = summary.queue;
    const std::string& path = report.options.output;
    std::cout << "live: " << summary.FramesOffered() << " frames in " << Fixed(summary.seconds, 2)
              << " s: " << Fixed(summary.FramesPerSecond(), 1) << " frames per second, "
              << Fixed(summary.MebibytesPerSecond(), 1) << " MiB/s\n"
              << "queue: " << Count(report.capacity.frames, "frame") << " / "
              << Number(static_cast<double>(report.capacity.bytes) / kMib)
              << " MiB, queue-full events: " << queue.queueFullEvents
              << ", frames lost: " << summary.FramesLost() << '\n'
              << "frames: " << summary.FramesOffered() << " taken, " << report.written
              << (report.saved ? " written, " : " received, ") << summary.FramesLost() << " lost, "
              << report.NotWritten() << (report.saved ? " not written\n" : " not received\n");
    if (!report.saved) {
        std::cout << "live: " << summary.framesConsumed << " frames received (no -o, not saved)\n";
    } else if (report.written > 0) {
        const bool zarr = imagefiles::FormatOf(path) == imagefiles::Format::OmeZarr;
        std::cout << "live: wrote " << path << " ("
                  << Count(report.written, zarr ? "frame" : "page") << ")\n";
    } else {
        std::cout << "live: no frame written; " << path << " not kept\n";
    }
}

// How long the run waits for a frame before it calls the camera stalled: the timeout asked for
// plus three exposures, so that a long exposure does not look like a stall.
std::chrono::milliseconds StallTimeout(const LiveOptions& options, double exposureMs) {
    return std::chrono::milliseconds(
        static_cast<long long>(options.stallSeconds * 1000 + 3 * std::max(0.0, exposureMs)));
}

// The file a live run writes, or none without -o. Throws WriteError.
std::unique_ptr<imagefiles::ImageWriter> OpenLiveFile(HostedCamera& camera,
                                                      const LiveOptions& options,
                                                      imagefiles::Compression compression) {
    if (options.output.empty()) return nullptr;
    imagefiles::RequireWritable(options.output, camera.Device().ImageBytesPerPixel(), true);
    imagefiles::StackInfo info;
    info.stack = true;
    info.properties = StartProperties(camera);
    info.compression = compression;
    info.expectedFrames = options.count > 0 ? static_cast<std::uint64_t>(options.count) : 0;
    return imagefiles::Open(options.output, info);
}

int Live(Context& context, const LiveOptions& options) {
    if (!options.output.empty()) imagefiles::FormatOf(options.output);
    // Refused before the camera is opened.
    const imagefiles::Compression compression = CompressionOf(options.compression, options.output);
    HostedCamera& camera = context.session.Open();
    ApplyShortcuts(camera, options.shortcuts);
    const double exposureMs = camera.Device().GetExposureMs();
    std::unique_ptr<imagefiles::ImageWriter> stack = OpenLiveFile(camera, options, compression);
    // Runs on the live consumer thread; a write that fails throws and so stops the run.
    const standin::FrameConsumer write = [&stack, exposureMs](const standin::QueuedImage& image,
                                                              const standin::ImageTags& tags) {
        if (!stack) return;
        stack->Add({image.pixels.data(), image.width, image.height, image.bytesPerPixel},
                   LiveFrame(image, tags, exposureMs));
    };

    standin::LiveOptions run;
    run.count = options.count;
    run.seconds = options.seconds;
    run.endOnOverflow = options.endOnOverflow;
    run.stallTimeout = StallTimeout(options, exposureMs);
    const InterruptGuard interruptGuard;
    run.interrupted = [] { return InterruptGuard::Requested() != 0; };
    Console& console = context.console;
    run.progress = [&console, &options](const standin::LiveProgress& progress) {
        const bool counted = options.count > 0;
        console.Progress(counted ? static_cast<double>(progress.framesOffered) : progress.seconds,
                         counted ? options.count : options.seconds, LiveNote(progress));
    };
    LiveReport report{options, standin::RunLive(camera, context.session.Host(), run, write),
                      context.session.Host().Queue().Capacity(), run.stallTimeout};
    console.EndProgress();
    report.saved = stack != nullptr;
    report.terminated = InterruptGuard::Requested() == SIGTERM;
    if (stack) {
        try {
            stack->Close();
        } catch (const imagefiles::WriteError& e) {
            report.closeError = e.what();
        }
    }
    report.written = stack ? stack->FramesWritten() : report.summary.framesConsumed;

    const LiveVerdict verdict = JudgeLive(report);
    PrintLiveSummary(report, verdict, context.output.json);
    std::cout.flush();
    for (const std::string& problem : verdict.problems) console.Error(problem);
    return verdict.status;
}

}  // namespace

void AddLiveCommand(CommandLine& commandLine) {
    auto options = std::make_shared<LiveOptions>();
    SessionOptions& session = commandLine.Session();
    CLI::App* live = commandLine.Add("live", "Run a live acquisition", [options](Context& context) {
        return Live(context, *options);
    });
    CLI::Option* count = live->add_option("-n,--count", options->count, "Number of frames")
                             ->check(WholeNumber(1, INT_MAX));
    CLI::Option* seconds =
        live->add_option("--seconds", options->seconds, "Run for this many seconds")
            ->check(FiniteNumber(0, kMaxRunSeconds, "seconds"));
    count->excludes(seconds);
    live->add_option("-o,--output", options->output,
                     "Stack file: .tif/.ome.tif (OME-TIFF, BigTIFF), .ome.zarr, or .pgm/.ppm");
    AddCompressionOption(*live, options->compression);
    live->add_option("--queue-frames", session.queue.frames, "Image queue capacity, frames")
        ->capture_default_str()
        ->check(WholeNumber(1, kMaxQueueFrames));
    live->add_option_function<double>(
            "--queue-mib",
            [&session](const double& mib) {
                session.queue.bytes = static_cast<std::size_t>(mib * kMib);
            },
            "Image queue capacity, MiB")
        ->default_str(Number(static_cast<double>(session.queue.bytes) / kMib))
        ->check(FiniteNumber(0, kMaxQueueMib, "MiB"));
    live->add_flag("--end-on-overflow", options->endOnOverflow,
                   "End the run when the queue is full instead of clearing it");
    live->add_option("--stall-timeout", options->stallSeconds,
                     "Give up when no frame arrives for this many seconds plus three exposure "
                     "times")
        ->capture_default_str()
        ->check(FiniteNumber(0, kMaxStallSeconds, "seconds"));
    AddShortcuts(*live, options->shortcuts);
    live->callback([count, seconds] {
        if (count->count() == 0 && seconds->count() == 0) {
            throw CLI::ValidationError("live needs -n N or --seconds S");
        }
    });
}

}  // namespace brcam
