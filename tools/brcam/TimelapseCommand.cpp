// `brcam timelapse`: one frame per time point into a stack file whose metadata is current after
// every point, the camera idle between, and a summary of how well the schedule was kept.
#include "tools/brcam/Commands.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "tools/brcam/CameraOptions.h"
#include "tools/brcam/Interrupt.h"
#include "tools/brcam/Text.h"
#include "tools/framefiles/FileSink.h"
#include "tools/imagefiles/ImageWriter.h"
#include "tools/standin_host/Timelapse.h"

namespace brcam {

namespace {

using nlohmann::ordered_json;
using standin::HostedCamera;

// Beyond a year a value is a typing slip.
constexpr double kMaxSeconds = 366.0 * 86400.0;
// How often the progress line is redrawn and Ctrl-C looked for while a time point is awaited.
constexpr std::chrono::milliseconds kProgressInterval{100};

// "30s", "500ms", "2m", "6h", "1.5s" or plain seconds, as microseconds; nothing for other text
// or for a span not above 0 and at most a year.
std::optional<std::chrono::microseconds> ParseSpan(const std::string& text) {
    char* end = nullptr;
    // strtod stops at the first character that is not part of the number, and the rest is the
    // unit: "500ms" gives 500 and "ms", so 0.5 s and 500000 microseconds. A space before the unit,
    // as in "30 s", is kept in it and matches no unit.
    const double number = std::strtod(text.c_str(), &end);
    // When end has not moved there was no number at all. strtod also accepts "inf" and "nan",
    // which the finite test turns away.
    if (text.empty() || end == text.c_str() || !std::isfinite(number)) return std::nullopt;
    const std::string unit = end;
    double seconds = 0;
    if (unit.empty() || unit == "s") {
        seconds = number;
    } else if (unit == "ms") {
        seconds = number / 1000.0;
    } else if (unit == "m" || unit == "min") {
        seconds = number * 60.0;
    } else if (unit == "h") {
        seconds = number * 3600.0;
    } else {
        return std::nullopt;
    }
    if (!(seconds > 0) || seconds > kMaxSeconds) return std::nullopt;
    const auto micros = static_cast<long long>(std::llround(seconds * 1e6));
    // A positive span can still round to nothing: "0.0001ms" is 0.1 microseconds, which llround
    // makes 0. Without this test the interval could be zero.
    if (micros <= 0) return std::nullopt;
    return std::chrono::microseconds(micros);
}

// A CLI11 validator returns an empty string to accept and the error text to refuse. The option
// keeps its text, so Timelapse and PrintSummary parse it again and may dereference the result
// without a test.
CLI::Validator Span() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            return ParseSpan(text) ? ""
                                   : "needs a time such as 30s, 500ms, 2m or 6h (above 0, at "
                                     "most a year), not \"" +
                                         text + "\"";
        },
        "TIME", "Span");
}

// Values as the parser leaves them. A count of 0 means that --count was not given and that
// duration supplies the number of time points.
struct TimelapseOptions {
    std::string interval;
    int count = 0;
    std::string duration;
    std::string late = "take";
    std::string output;
    std::string compression;
    Shortcuts shortcuts;
};

// "1 frame", "2 frames".
std::string Count(std::uint64_t number, const std::string& thing) {
    // Only exactly 1 takes the singular, so zero reads "0 frames".
    return std::to_string(number) + " " + thing + (number == 1 ? "" : "s");
}

std::string SecondsText(std::chrono::steady_clock::duration span) {
    return Fixed(std::chrono::duration<double>(span).count(), 1) + " s";
}

// Collected by Timelapse while it runs, then judged by Verdict and shown by PrintSummary. An empty
// error string means that nothing failed on that side.
struct TimelapseReport {
    standin::TimelapseCounts counts;
    std::uint64_t scheduled = 0;
    std::uint64_t written = 0;
    std::string cameraError;
    std::string writeError;
    bool interrupted = false;
    bool terminated = false;
};

// Appends to problems in a fixed order, and a failure outranks an interruption: the interrupt
// statuses are used only while the status is still kExitOk.
int Verdict(const TimelapseReport& report, std::vector<std::string>& problems) {
    int status = kExitOk;
    if (!report.cameraError.empty()) {
        problems.push_back(report.cameraError);
        status = kExitError;
    }
    if (!report.writeError.empty()) {
        problems.push_back(report.writeError);
        status = kExitError;
    }
    // With 10 taken and 8 written this reports "2 frames taken but not written". It is left out
    // after a write error, which already explains the gap. The comparison also keeps the unsigned
    // subtraction from wrapping.
    if (report.counts.taken > report.written && report.writeError.empty()) {
        problems.push_back(Count(report.counts.taken - report.written, "frame") +
                           " taken but not written");
        status = kExitError;
    }
    if (report.interrupted) {
        problems.push_back(std::string(report.terminated ? "terminated" : "interrupted") +
                           "; the timelapse was stopped after " +
                           Count(report.counts.points, "time point"));
        if (status == kExitOk) status = report.terminated ? kExitTerminated : kExitInterrupted;
    }
    return status;
}

// Needs the status and problems from Verdict, since the JSON form carries both; in the text form
// the caller prints the problems afterwards.
void PrintSummary(const TimelapseReport& report, const TimelapseOptions& options,
                  const std::vector<std::string>& problems, int status, bool json) {
    const standin::TimelapseCounts& counts = report.counts;
    if (json) {
        PrintJson(
            {{"timePoints",
              {{"scheduled", report.scheduled},
               {"passed", counts.points},
               {"taken", counts.taken},
               {"late", counts.late},
               {"skipped", counts.skipped}}},
             {"intervalSeconds", static_cast<double>(ParseSpan(options.interval)->count()) / 1e6},
             {"scheduleErrorMs",
              {{"median", counts.medianErrorMs}, {"worst", counts.worstErrorMs}}},
             {"output", {{"path", options.output}, {"frames", report.written}}},
             {"interrupted", report.interrupted},
             {"writeError",
              report.writeError.empty() ? ordered_json(nullptr) : ordered_json(report.writeError)},
             {"exitStatus", status},
             {"problems", problems}});
        return;
    }
    // Late points are a part of those taken, hence the parentheses, while skipped ones are counted
    // apart.
    std::cout << "timelapse: " << Count(counts.points, "time point") << " of " << report.scheduled
              << ": " << counts.taken << " taken (" << counts.late << " late), " << counts.skipped
              << " skipped; schedule error median " << Fixed(counts.medianErrorMs, 1)
              << " ms, worst " << Fixed(counts.worstErrorMs, 1) << " ms\n";
    if (report.written > 0) {
        std::cout << "timelapse: wrote " << options.output << " (" << Count(report.written, "frame")
                  << ")\n";
    } else {
        std::cout << "timelapse: no frame written; " << options.output << " not kept\n";
    }
}

// Sets up the camera, the writer and the schedule, then loops until the schedule is done or
// something fails. Errors inside the loop are kept in the report rather than thrown on, so that
// the file is still closed and a summary printed.
int Timelapse(Context& context, const TimelapseOptions& options) {
    // Called only for the exception it throws on an ending no writer takes, before the camera is
    // opened.
    imagefiles::FormatOf(options.output);
    const imagefiles::Compression compression = CompressionOf(options.compression, options.output);
    standin::TimelapseSettings settings;
    settings.interval = *ParseSpan(options.interval);
    // The parser lets through exactly one of --count and --duration, so when count is 0 the
    // duration holds text that Span has accepted.
    settings.count = options.count > 0
                         ? static_cast<std::uint64_t>(options.count)
                         : standin::TimePointsIn(*ParseSpan(options.duration), settings.interval);
    settings.late = options.late == "skip" ? standin::LatePolicy::Skip : standin::LatePolicy::Take;

    HostedCamera& camera = context.session.Open();
    ApplyShortcuts(camera, options.shortcuts);
    RequireOutputFits(camera, options.output, true);
    imagefiles::StackInfo info;
    info.stack = true;
    info.properties = camera.RecordedProperties();
    info.compression = compression;
    // An expectation, not a promise: skipped points, an interruption or an error leave fewer
    // frames in the file.
    info.expectedFrames = settings.count;
    // Opened before the first time point is awaited, so an output that cannot be created costs no
    // exposure.
    std::unique_ptr<imagefiles::ImageWriter> writer = imagefiles::Open(options.output, info);

    standin::Timelapse timelapse(camera, settings);
    TimelapseReport report;
    report.scheduled = settings.count;
    Console& console = context.console;
    // Captures by reference and asks the timelapse for fresh counts at each call; report.counts is
    // filled only after the loop.
    const auto showProgress = [&] {
        const standin::TimelapseCounts counts = timelapse.Counts();
        std::string note = "time point " + std::to_string(counts.points) + " of " +
                           std::to_string(settings.count) + ", " + Count(report.written, "frame");
        if (counts.late) note += ", " + std::to_string(counts.late) + " late";
        if (counts.skipped) note += ", " + std::to_string(counts.skipped) + " skipped";
        if (!timelapse.Done()) note += ", next in " + SecondsText(timelapse.UntilNext());
        console.Progress(static_cast<double>(counts.points), static_cast<double>(settings.count),
                         note);
    };

    // Declared outside the loop, so it stays in force while the file is closed and the summary
    // printed.
    const InterruptGuard interruptGuard;
    while (!timelapse.Done()) {
        std::optional<standin::Frame> frame;
        try {
            // Comes back without a frame when none was due within the interval, so that the
            // interrupt check and the progress line below still get their turn during a long wait.
            frame = timelapse.Next(kProgressInterval);
        } catch (const standin::HostError& e) {
            // Leaves the loop instead of passing the exception on, so that frames already written
            // are still closed into the file and reported.
            report.cameraError = e.what();
            break;
        }
        if (frame) {
            try {
                writer->Add(framefiles::ViewOf(*frame), framefiles::InfoOf(*frame));
                // The file describes this frame before the next time point is awaited.
                writer->Flush();
            } catch (const imagefiles::WriteError& e) {
                // No break here: the count of written frames is updated first, and the test after
                // it ends the loop.
                report.writeError = e.what();
            }
            report.written = writer->FramesWritten();
            if (!report.writeError.empty()) break;
        }
        // The flag makes sure that Stop() is called only once. The loop is not left here but ends
        // when Done() turns true.
        if (!report.interrupted && InterruptGuard::Requested() != 0) {
            report.interrupted = true;
            timelapse.Stop();
        }
        showProgress();
    }
    // Drawn once more because a break skips the redraw in the loop; the line is then ended so that
    // the summary starts on a fresh one.
    showProgress();
    console.EndProgress();
    report.terminated = InterruptGuard::Requested() == SIGTERM;
    try {
        writer->Close();
    } catch (const imagefiles::WriteError& e) {
        // An earlier write error is kept, as it came first and a failure to close may merely
        // follow from it.
        if (report.writeError.empty()) report.writeError = e.what();
    }
    // Asked again after Close(), so that the summary and Verdict use the writer's final count.
    report.written = writer->FramesWritten();
    report.counts = timelapse.Counts();

    std::vector<std::string> problems;
    const int status = Verdict(report, problems);
    PrintSummary(report, options, problems, status, context.output.json);
    // Flushed before the problems are reported, so that the buffered summary comes out ahead of
    // them.
    std::cout.flush();
    for (const std::string& problem : problems) console.Error(problem);
    return status;
}

}  // namespace

void AddTimelapseCommand(CommandLine& commandLine) {
    // Shared with the lambda because the parser fills the fields after this function has returned.
    auto options = std::make_shared<TimelapseOptions>();
    CLI::App* command = commandLine.Add(
        "timelapse", "Take one frame per time point into a stack file, the camera idle between",
        [options](Context& context) { return Timelapse(context, *options); });
    command->add_option("--interval", options->interval, "Time between time points (30s, 2m)")
        ->required()
        ->check(Span());
    // The lower bound of 1 keeps 0 free to mean "not given", which Timelapse relies on.
    CLI::Option* count = command->add_option("-n,--count", options->count, "Time points to take")
                             ->check(WholeNumber(1, 1000000000));
    CLI::Option* duration = command
                                ->add_option("--duration", options->duration,
                                             "Take the time points that fall within this time (6h)")
                                ->check(Span());
    // Refuses both options together; the callback at the end refuses neither. Between them exactly
    // one is left to set the number of time points.
    count->excludes(duration);
    // IsMember admits just these two words, so Timelapse can compare with "skip" and treat
    // anything else as "take".
    command
        ->add_option("--late", options->late,
                     "A time point that cannot be taken on time: take it late (counted "
                     "late) or skip it")
        ->capture_default_str()
        ->check(CLI::IsMember({"take", "skip"}));
    // The true selects stack formats and matches RequireOutputFits(..., true) in Timelapse; a
    // single-image ending such as .png is not among those offered.
    command
        ->add_option("-o,--output", options->output,
                     "Stack file: .tif/.ome.tif (OME-TIFF, BigTIFF) or .ome.zarr")
        ->required()
        ->check(OutputFile(true));
    AddCompressionOption(*command, options->compression);
    AddShortcuts(*command, options->shortcuts);
    command->callback([count, duration] {
        if (count->count() == 0 && duration->count() == 0) {
            throw CLI::ValidationError("timelapse needs --count N or --duration TIME");
        }
    });
}

}  // namespace brcam
