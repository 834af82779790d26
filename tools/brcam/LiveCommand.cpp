// `brcam live`: a live run, saved to a stack file or only received, and its summary.
#include "tools/brcam/Commands.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "tools/brcam/CameraOptions.h"
#include "tools/brcam/Interrupt.h"
#include "tools/brcam/QueuePlan.h"
#include "tools/brcam/Text.h"
#include "tools/framefiles/FileSink.h"
#include "tools/imagefiles/ImageWriter.h"
#include "tools/standin_host/Acquisition.h"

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

// The camera logs every stop the host asks for (standin::kCameraStopLogText). After a stop of
// brcam's own (the end of --seconds, a stall, a failed write) the user interrupted nothing, so
// the line is shown with -v only; after Ctrl-C or SIGTERM it is shown as it came.

// While it lives, the host's log lines go to the console except the camera's stop line, which
// is held until Release decides. Made and released on the command's thread; the sink runs on
// the camera's sequence thread.
class StopLineFilter {
public:
    StopLineFilter(standin::StandinHost& host, Console& console) : host(host), console(console) {
        host.SetLogSink([this](const std::string& line) {
            if (line.find(standin::kCameraStopLogText) != std::string::npos) {
                std::lock_guard<std::mutex> lock(mutex);
                held.push_back(line);
                return;
            }
            this->console.Log(line);
        });
    }
    ~StopLineFilter() { Release(false); }
    StopLineFilter(const StopLineFilter&) = delete;
    StopLineFilter& operator=(const StopLineFilter&) = delete;

    // Shows the held lines when `show` (or at -v), and hands the log back to the console.
    void Release(bool show) {
        Console& target = console;
        host.SetLogSink([&target](const std::string& line) { target.Log(line); });
        std::lock_guard<std::mutex> lock(mutex);
        if (show || console.Level() == Verbosity::Verbose) {
            for (const std::string& line : held) console.Log(line);
        }
        held.clear();
    }

private:
    standin::StandinHost& host;
    Console& console;
    std::mutex mutex;  // guards `held`
    std::vector<std::string> held;
};

struct LiveOptions {
    int count = 0;
    double seconds = 0.0;
    std::string output;
    bool endOnOverflow = false;
    double stallSeconds = 10.0;
    std::string compression;                 // OME-Zarr: "zstd" or "none"; empty for the default
    std::optional<std::size_t> queueFrames;  // --queue-frames; none: sized for the run
    std::optional<std::size_t> queueBytes;   // --queue-mib; none: sized for the run
    Shortcuts shortcuts;
};

// How often the progress bar is redrawn and Ctrl-C looked for.
constexpr std::chrono::milliseconds kProgressInterval{100};

// Everything a finished live run reports.
struct LiveReport {
    const LiveOptions& options;
    standin::AcquisitionCounts counts;
    standin::RunEnd end;
    QueuePlan queue;
    bool saved = false;            // frames went to a file
    std::uint64_t written = 0;     // frames in the file, or frames received without one
    std::uint64_t notWritten = 0;  // taken, not lost, and neither in the file nor received
    std::string writeError = "";   // why a frame could not be written
    std::string closeError = "";   // why the file could not be completed
    double closeMs = 0;            // how long completing the file took
    bool interrupted = false;      // stopped by Ctrl-C or SIGTERM
    bool terminated = false;       // stopped by SIGTERM rather than Ctrl-C
};

// The exit status of a live run and the reasons for it, one message each.
struct LiveVerdict {
    int status = kExitOk;
    std::vector<std::string> problems;
};

std::string MissingList(const standin::AcquisitionCounts& counts) {
    std::string list;
    for (long number : counts.firstMissing) {
        list += (list.empty() ? "" : ", ") + std::to_string(number);
    }
    if (counts.missingNumbers > counts.firstMissing.size()) list += ", ...";
    return list;
}

std::string LiveNote(const standin::AcquisitionCounts& counts) {
    return Count(counts.received, "frame") + " written, " + Fixed(counts.FramesPerSecond(), 1) +
           " frames/s, " + Fixed(counts.seconds, 1) + " s";
}

// The exit rules of a live run: any failure gives 1; otherwise a run stopped by Ctrl-C gives
// 130 (by SIGTERM 143), and a run that lost frames 3.
LiveVerdict JudgeLive(const LiveReport& report) {
    const standin::AcquisitionCounts& counts = report.counts;
    const LiveOptions& options = report.options;
    LiveVerdict verdict;
    const auto fail = [&verdict](const std::string& problem) {
        verdict.problems.push_back(problem);
        verdict.status = kExitError;
    };
    // Why the run ended, when not as asked: a failed write, a stall, an overflow, the camera.
    if (report.end.reason == standin::EndReason::QueueOverflow) {
        // Asked for with --end-on-overflow: the loss reported below gives the status.
        verdict.problems.push_back(report.end.message);
    } else if (report.end.Failed()) {
        fail(report.end.message);
    }
    if (!report.closeError.empty()) fail(report.closeError);
    if (report.notWritten > 0) {
        fail(Count(report.notWritten, "frame") + " taken but not written" +
             (report.saved ? " to " + options.output : std::string()));
    }
    if (counts.malformedTags) {
        fail(Count(counts.malformedTags, "frame") + " came with malformed tags");
    }
    if (report.interrupted) {
        verdict.problems.push_back(std::string(report.terminated ? "terminated" : "interrupted") +
                                   "; the run was stopped");
        if (verdict.status == kExitOk) {
            verdict.status = report.terminated ? kExitTerminated : kExitInterrupted;
        }
    }
    if (counts.lost > 0) {
        std::string problem =
            Count(counts.lost, "frame") + " lost: the image queue was full " +
            Times(counts.queueFullEvents) +
            (options.endOnOverflow ? " and refused it" : " and dropped the frames waiting in it");
        if (counts.missingNumbers) problem += " (image numbers " + MissingList(counts) + ")";
        verdict.problems.push_back(problem);
        if (verdict.status == kExitOk) verdict.status = kExitFramesLost;
    }
    return verdict;
}

void PrintLiveJson(const LiveReport& report, const LiveVerdict& verdict) {
    const standin::AcquisitionCounts& counts = report.counts;
    const standin::EndReason reason = report.end.reason;
    ordered_json output = nullptr;
    if (report.saved) output = {{"path", report.options.output}, {"frames", report.written}};
    const auto textOrNull = [](const std::string& text) {
        return text.empty() ? ordered_json(nullptr) : ordered_json(text);
    };
    PrintJson({{"frames",
                {{"taken", counts.taken},
                 {"received", counts.received},
                 {"written", report.saved ? report.written : 0},
                 {"lost", counts.lost},
                 {"notWritten", report.notWritten},
                 {"missingImageNumbers", counts.missingNumbers},
                 {"firstMissingImageNumbers", counts.firstMissing},
                 {"malformedTags", counts.malformedTags}}},
               {"seconds", counts.seconds},
               {"framesPerSecond", counts.FramesPerSecond()},
               {"mebibytesPerSecond", counts.MebibytesPerSecond()},
               {"queue",
                {{"capacityFrames", report.queue.capacity.frames},
                 {"capacityBytes", report.queue.capacity.bytes},
                 {"capacitySeconds", report.queue.Seconds()},
                 {"cameraFramesPerSecond", report.queue.framesPerSecond},
                 {"sizedAsAsked", report.queue.asked},
                 {"queueFullEvents", counts.queueFullEvents},
                 {"clears", counts.clears},
                 {"framesDropped", counts.framesDropped}}},
               {"output", output},
               {"interrupted", report.interrupted},
               {"stalled", reason == standin::EndReason::Stalled},
               {"endedEarly", reason == standin::EndReason::CameraFailed ||
                                  reason == standin::EndReason::QueueOverflow},
               {"endReason", textOrNull(report.end.Failed() ? report.end.message : "")},
               {"writeError",
                textOrNull(report.writeError.empty() ? report.closeError : report.writeError)},
               {"exitStatus", verdict.status},
               {"problems", verdict.problems}});
}

// The summary of a live run on standard output: a few lines, or one JSON document.
void PrintLiveSummary(const LiveReport& report, const LiveVerdict& verdict, bool json) {
    if (json) {
        PrintLiveJson(report, verdict);
        return;
    }
    const standin::AcquisitionCounts& counts = report.counts;
    const std::string& path = report.options.output;
    std::cout << "live: " << Count(counts.taken, "frame") << " in " << Fixed(counts.seconds, 2)
              << " s: " << Fixed(counts.FramesPerSecond(), 1) << " frames per second, "
              << Fixed(counts.MebibytesPerSecond(), 1) << " MiB/s\n"
              << "queue: " << Count(report.queue.capacity.frames, "frame") << " / "
              << Number(std::round(static_cast<double>(report.queue.capacity.bytes) / kMib * 10) /
                        10)
              << " MiB (" << report.queue.Describe()
              << "), queue-full events: " << counts.queueFullEvents
              << ", frames lost: " << counts.lost << '\n'
              << "frames: " << counts.taken << " taken, " << report.written
              << (report.saved ? " written, " : " received, ") << counts.lost << " lost, "
              << report.notWritten << (report.saved ? " not written\n" : " not received\n");
    if (!report.saved) {
        std::cout << "live: " << Count(counts.received, "frame")
                  << " received (no -o, not saved)\n";
    } else if (report.written > 0) {
        const bool zarr = imagefiles::FormatOf(path) == imagefiles::Format::OmeZarr;
        std::cout << "live: wrote " << path << " ("
                  << Count(report.written, zarr ? "frame" : "page") << "; completed in "
                  << Fixed(report.closeMs, 1) << " ms)\n";
    } else {
        std::cout << "live: no frame written; " << path << " not kept\n";
    }
}

// The file a live run writes, or none without -o. Throws WriteError.
std::unique_ptr<imagefiles::ImageWriter> OpenLiveFile(HostedCamera& camera,
                                                      const LiveOptions& options,
                                                      imagefiles::Compression compression) {
    if (options.output.empty()) return nullptr;
    RequireOutputFits(camera, options.output, true);
    imagefiles::StackInfo info;
    info.stack = true;
    info.properties = camera.RecordedProperties();
    info.compression = compression;
    info.expectedFrames = options.count > 0 ? static_cast<std::uint64_t>(options.count) : 0;
    return imagefiles::Open(options.output, info);
}

// The camera's frame rate: its "FPS", or fewer when the exposure is longer than a frame; 0 when
// it has neither.
double CameraFramesPerSecond(HostedCamera& camera) {
    double fps = 0;
    try {
        fps = std::strtod(camera.Read("FPS").c_str(), nullptr);
    } catch (const standin::HostError&) {
    }
    const double exposureMs = camera.ExposureMs();
    if (exposureMs > 0) fps = fps > 0 ? std::min(fps, 1000.0 / exposureMs) : 1000.0 / exposureMs;
    return fps;
}

// The queue this run gets: as asked, or a few seconds of frames at the camera's rate.
QueuePlan PlanLiveQueue(HostedCamera& camera, const LiveOptions& options) {
    // A frame's pixels and room for its tag text.
    const std::size_t frameBytes = camera.Geometry().Bytes() + 4096;
    return PlanQueue(CameraFramesPerSecond(camera), frameBytes, options.queueFrames,
                     options.queueBytes, options.count > 0 ? options.count : 0, PhysicalMemory());
}

// The run's file sink, timing the first writes to tell at once when the file cannot keep pace
// with the camera. Runs on the run's consuming thread.
class PacedFileSink : public standin::FrameSink {
public:
    PacedFileSink(std::shared_ptr<framefiles::FileSink> file, const QueuePlan& plan,
                  Console& console, std::string path)
        : file(std::move(file)), pace(plan), console(console), path(std::move(path)) {}
    bool Take(const standin::SharedFrame& frame) override {
        const auto started = std::chrono::steady_clock::now();
        const bool more = file->Take(frame);
        const std::string warning = pace.Written(std::chrono::steady_clock::now() - started, path);
        if (!warning.empty()) console.Error(warning);
        return more;
    }

private:
    std::shared_ptr<framefiles::FileSink> file;
    PaceCheck pace;
    Console& console;
    std::string path;
};

int Live(Context& context, const LiveOptions& options) {
    if (!options.output.empty()) imagefiles::FormatOf(options.output);
    // Refused before the camera is opened.
    const imagefiles::Compression compression = CompressionOf(options.compression, options.output);
    HostedCamera& camera = context.session.Open();
    ApplyShortcuts(camera, options.shortcuts);
    std::shared_ptr<framefiles::FileSink> file;
    if (std::unique_ptr<imagefiles::ImageWriter> writer =
            OpenLiveFile(camera, options, compression)) {
        file = std::make_shared<framefiles::FileSink>(std::move(writer));
    }
    const QueuePlan queue = PlanLiveQueue(camera, options);
    standin::Acquisition run(camera, context.session.Host());
    if (file) {
        run.Attach(std::make_shared<PacedFileSink>(file, queue, context.console, options.output),
                   standin::SinkRole::File);
    }
    standin::AcquisitionSettings settings;
    settings.queue = queue.capacity;
    settings.count = options.count;
    settings.seconds = options.seconds;
    settings.endOnOverflow = options.endOnOverflow;
    settings.stallTimeout =
        std::chrono::milliseconds(static_cast<long long>(options.stallSeconds * 1000));

    const InterruptGuard interruptGuard;
    Console& console = context.console;
    const auto showProgress = [&console, &options](const standin::AcquisitionCounts& counts) {
        const bool counted = options.count > 0;
        console.Progress(counted ? static_cast<double>(counts.taken) : counts.seconds,
                         counted ? options.count : options.seconds, LiveNote(counts));
    };
    StopLineFilter stopLine(context.session.Host(), console);
    run.Start(settings);
    bool interrupted = false;
    auto shown = std::chrono::steady_clock::now();
    // Frames are written here, on the main thread, as they come off the host's queue; the
    // queue keeps the camera from waiting for the file.
    while (!run.Ended()) {
        if (std::optional<standin::Frame> frame = run.Next(kProgressInterval)) {
            run.Recycle(std::move(*frame));
        }
        if (!interrupted && InterruptGuard::Requested() != 0) {
            interrupted = true;
            run.Stop();
        }
        if (std::chrono::steady_clock::now() - shown >= kProgressInterval) {
            showProgress(run.Counts());
            shown = std::chrono::steady_clock::now();
        }
    }
    stopLine.Release(interrupted);
    LiveReport report{options, run.Counts(), run.End(), queue};
    showProgress(report.counts);
    console.EndProgress();
    report.saved = file != nullptr;
    report.interrupted = interrupted;
    report.terminated = InterruptGuard::Requested() == SIGTERM;
    report.writeError = run.SinkError();
    if (file) {
        const auto closing = std::chrono::steady_clock::now();
        try {
            file->Close();
        } catch (const imagefiles::WriteError& e) {
            report.closeError = e.what();
        }
        report.closeMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - closing)
                .count();
        // The one count of a recording, as the live view's recordings count too.
        file->RunEnded(report.counts);
        const framefiles::RecordingCounts recorded = file->Counts();
        report.written = recorded.written;
        report.notWritten = recorded.notWritten;
    } else {
        report.written = report.counts.received;
        report.notWritten = report.counts.notWritten;
    }

    const LiveVerdict verdict = JudgeLive(report);
    PrintLiveSummary(report, verdict, context.output.json);
    std::cout.flush();
    for (const std::string& problem : verdict.problems) console.Error(problem);
    return verdict.status;
}

}  // namespace

void AddLiveCommand(CommandLine& commandLine) {
    auto options = std::make_shared<LiveOptions>();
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
                     "Stack file: .tif/.ome.tif (OME-TIFF, BigTIFF), .ome.zarr, or .pgm/.ppm")
        ->check(OutputFile(true));
    AddCompressionOption(*live, options->compression);
    live->add_option_function<std::size_t>(
            "--queue-frames",
            [options](const std::size_t& frames) { options->queueFrames = frames; },
            "Image queue capacity, frames (default: " + Fixed(kQueueSeconds, 0) +
                " s of frames at the camera's rate, at least " +
                std::to_string(kSmallestDefaultQueue) + ", within a quarter of the memory)")
        ->check(WholeNumber(1, kMaxQueueFrames));
    live->add_option_function<double>(
            "--queue-mib",
            [options](const double& mib) {
                options->queueBytes = static_cast<std::size_t>(mib * kMib);
            },
            "Image queue capacity, MiB (default: what the frames of the default queue need)")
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
