// The brcam commands.
#include "tools/brcam/Commands.h"

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "tools/brcam/Interrupt.h"
#include "tools/brcam/Text.h"
#include "tools/imagefiles/ImageWriter.h"
#include "tools/standin_host/HostError.h"
#include "tools/standin_host/LiveAcquisition.h"

namespace brcam {

namespace {

using nlohmann::ordered_json;
using standin::HostedCamera;
using standin::HostError;

// Option bounds: beyond them a value is a typing slip, and the arithmetic on it would overflow.
constexpr double kMaxRunSeconds = 1e6;            // about eleven days
constexpr double kMaxStallSeconds = 86400;        // a day
// The limit also keeps StallTimeout in range: 86400 s is 86,400,000 ms before the exposures are
// added, far below what a long long holds.
constexpr double kMaxQueueMib = 1024.0 * 1024.0;  // 1 TiB
constexpr double kMaxExposureMs = 1e7;
constexpr int kMaxQueueFrames = 1000000;
constexpr double kMib = 1024.0 * 1024.0;

// The buffer cuts off anything past 63 characters. The longest exposure the options accept, 1e7 ms
// with four decimals, needs 13.
std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// "1 frame", "2 frames".
std::string Count(std::uint64_t number, const std::string& thing) {
    // The plural is made by appending "s", so `thing` has to be a noun that takes it. Zero reads
    // "0 frames".
    return std::to_string(number) + " " + thing + (number == 1 ? "" : "s");
}

std::string Times(std::uint64_t number) {
    return number == 1 ? "once" : number == 2 ? "twice" : std::to_string(number) + " times";
}

// Optionals keep "not given" apart from a value, so ApplyShortcuts leaves the camera's own setting
// alone for a shortcut missing from the command line.
struct Shortcuts {
    std::optional<double> exposureMs;
    std::optional<int> binning;
    std::optional<std::string> roi;  // X,Y,W,H
};

// X,Y,W,H as four whole numbers, or nothing.
std::optional<std::vector<unsigned>> ParseRoi(const std::string& text) {
    std::vector<unsigned> parts;
    std::istringstream fields(text);
    std::string field;
    while (std::getline(fields, field, ',')) {
        char* end = nullptr;
        const unsigned long value = std::strtoul(field.c_str(), &end, 10);
        // Each test covers a case strtoul lets through: an empty field converts to 0 with `end`
        // already at the terminator, "12px" stops at the "p", and "-1" is accepted and wrapped to
        // a huge number. The last comparison keeps the cast to unsigned from dropping bits: with a
        // 64-bit unsigned long, 4294967296 is refused instead of turning into 0.
        if (field.empty() || *end != '\0' || field[0] == '-' || value > 0xffffffffUL) {
            return std::nullopt;
        }
        parts.push_back(static_cast<unsigned>(value));
    }
    if (parts.size() != 4) return std::nullopt;
    return parts;
}

// CLI11 keeps references to the fields and writes them during the parse, so `shortcuts` must
// outlive this call. The snap and live commands hold it in options owned by a shared pointer.
void AddShortcuts(CLI::App& command, Shortcuts& shortcuts) {
    command.add_option("--exposure", shortcuts.exposureMs, "Exposure in milliseconds")
        ->check(FiniteNumber(0, kMaxExposureMs, "milliseconds"));
    command.add_option("--binning", shortcuts.binning, "Binning factor")
        ->check(WholeNumber(1, INT_MAX));
    command.add_option("--roi", shortcuts.roi, "Region of interest X,Y,W,H in pixels")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                // CLI11 takes an empty string from a validator as acceptance and any other text as
                // the error message.
                return ParseRoi(text) ? ""
                                      : "needs X,Y,W,H as four whole numbers, not \"" + text + "\"";
            },
            "", "Region"));
}

// Runs after the camera is opened and before anything is read from it for tags or file properties,
// so those describe the settings in effect. Binning goes first and the region second, so the
// region is set with the requested binning already in place.
void ApplyShortcuts(HostedCamera& camera, const Shortcuts& shortcuts) {
    dev::Camera& device = camera.Device();
    if (shortcuts.binning) {
        camera.Check(device.SetBinningFactor(*shortcuts.binning),
                     "cannot set binning " + std::to_string(*shortcuts.binning));
    }
    if (shortcuts.roi) {
        // The result is dereferenced without a test because the --roi validator has already parsed
        // the same text. Shortcuts filled in some other way would have to pass ParseRoi first,
        // since dereferencing an empty optional is undefined.
        const std::vector<unsigned> r = *ParseRoi(*shortcuts.roi);
        camera.Check(device.SetRegion(r[0], r[1], r[2], r[3]),
                     "cannot set the region " + *shortcuts.roi);
    }
    if (shortcuts.exposureMs) {
        // Written as the property, so that a refusal comes back with the camera's own code.
        WriteProperty(camera, "Exposure (msec)", Fixed(*shortcuts.exposureMs, 4));
    }
}

// An absent property and one that fails to read both give an empty string, which the callers take
// as "leave it out". A property whose value really is empty is left out in the same way.
std::string ValueOr(HostedCamera& camera, const std::string& name) {
    if (!camera.Device().PropertyExists(name.c_str())) return "";
    try {
        return camera.Read(name);
    } catch (const HostError&) {
        return "";
    }
}

// The properties that say which camera this is, as `info` shows them.
constexpr const char* kIdentity[] = {"Name",
                                     "Description",
                                     "ProductName",
                                     "PixelType",
                                     "ImageDeviceSize_H(pixel)",
                                     "ImageDeviceSize_V(pixel)"};

// Uses the same X,Y,W,H form as --roi, so a reported region can be given back as an option. A
// nonzero status from the device gives an empty string, and the callers then omit the region.
std::string RegionText(HostedCamera& camera) {
    unsigned x = 0, y = 0, width = 0, height = 0;
    if (camera.Device().GetRegion(x, y, width, height) != 0) return "";
    return std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(width) + "," +
           std::to_string(height);
}

// The camera's properties when the run starts, and its region, for the file's annotations.
imagefiles::KeyValues StartProperties(HostedCamera& camera) {
    // A property that cannot be read is skipped, so one failing read does not cost the user the
    // whole file. The region is not taken from the property list; it is added at the end when the
    // device reports one.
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
    // Snap calls this before it takes the frame, so the tags hold the settings read just ahead of
    // the exposure. The exposure is recorded twice: as the property's text among the tags and as a
    // number in exposureMs.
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

// Refuses --compression for a file that cannot be compressed, rather than ignore it.
imagefiles::Compression CompressionOf(const std::string& name, const std::string& output) {
    // Without --compression the writer's default stands for every format, and for a live run
    // without a file, so the check below concerns an explicit request only.
    if (name.empty()) return imagefiles::Compression::Default;
    // The test for an empty path comes first so that FormatOf is not asked about a live run that
    // has no -o.
    if (output.empty() || imagefiles::FormatOf(output) != imagefiles::Format::OmeZarr) {
        throw imagefiles::WriteError("--compression applies to .ome.zarr stores only");
    }
    if (name == "none") return imagefiles::Compression::None;
    // The option's IsMember check admits just "zstd" and "none", so whatever reaches this line is
    // "zstd". A further compression name needs a branch here as well as an entry in that check.
    return imagefiles::Compression::Zstd;
}

// A live frame as the file receives it: its tags in the order the device sent them.
imagefiles::FrameInfo LiveFrame(const standin::QueuedImage& image, const standin::ImageTags& tags,
                                double exposureMs) {
    imagefiles::FrameInfo frame;
    // One slot more than the parsed tags leaves room for the single raw "Tags" entry, which is
    // added when there are no parsed ones.
    frame.tags.reserve(tags.All().size() + 1);
    // The device sent tag text but no tag came out of it, so the text itself is saved and the
    // frame's metadata is not lost.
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
        // If strtod finds no number, `end` stays at the start and the frame keeps its default
        // elapsed time. The comparison also turns away negative values and NaN, which compares
        // false with everything. Text after the number is tolerated: "12.5 ms" gives 12.5.
        if (end != elapsed.c_str() && value >= 0) frame.elapsedMs = value;
    }
    frame.exposureMs = exposureMs;
    return frame;
}

// The string stays empty when the option is absent, and CompressionOf reads that as the default.
void AddCompressionOption(CLI::App& command, std::string& compression) {
    command
        .add_option("--compression", compression,
                    "OME-Zarr compression: zstd (blosc, the default) or none")
        ->check(CLI::IsMember({"zstd", "none"}));
}

// Works in two passes, because a column's width is known only after every row has been seen.
// Widths count bytes.
void PrintTable(const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        // Rows may differ in length: the list of widths grows to the longest row and never
        // shrinks, and new columns start at 0.
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t c = 0; c < row.size(); ++c) {
            widths[c] = std::max(widths[c], row[c].size());
        }
    }
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            std::string cell = row[c];
            // Every cell but the last is padded to its column's width plus a gap of two, so a
            // column whose widest cell has 12 characters takes 14. A row that ends in empty cells,
            // such as a property without limits or allowed values, would then end in blanks, which
            // the loop below strips.
            if (c + 1 < row.size()) cell.resize(widths[c] + 2, ' ');
            line += cell;
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        std::cout << line << '\n';
    }
}

int Info(Context& context) {
    standin::Module& module = context.session.Module();
    const std::vector<standin::CatalogueEntry> catalogue = module.Catalogue();
    HostedCamera& camera = context.session.Open();
    // The ordered object keeps the sequence of kIdentity in both forms of output. Properties the
    // camera lacks or cannot read are left out rather than shown empty.
    ordered_json identity = ordered_json::object();
    for (const char* name : kIdentity) {
        const std::string value = ValueOr(camera, name);
        if (!value.empty()) identity[name] = value;
    }

    if (context.output.json) {
        ordered_json entries = ordered_json::array();
        for (const auto& entry : catalogue) {
            entries.push_back({{"name", entry.name},
                               {"type", entry.type},
                               {"camera", entry.type == standin::kCameraDeviceType},
                               {"description", entry.description}});
        }
        PrintJson({{"module",
                    {{"path", module.Path()},
                     {"version", module.ModuleVersion()},
                     {"interfaceVersion", module.InterfaceVersion()}}},
                   {"catalogue", entries},
                   {"device",
                    {{"name", context.session.DeviceName()},
                     {"label", camera.Label()},
                     {"properties", identity}}}});
        return kExitOk;
    }
    std::cout << "module:            " << module.Path() << '\n'
              << "module version:    " << module.ModuleVersion() << '\n'
              << "interface version: " << module.InterfaceVersion() << '\n'
              << "catalogue:\n";
    for (std::size_t i = 0; i < catalogue.size(); ++i) {
        const auto& entry = catalogue[i];
        std::cout << "  " << i << "  " << entry.name << "  type " << entry.type
                  << (entry.type == standin::kCameraDeviceType ? " (camera)" : "") << "  \""
                  << entry.description << "\"\n";
    }
    std::cout << "device \"" << context.session.DeviceName() << "\" as \"" << camera.Label()
              << "\":\n";
    // Each value was stored from a std::string above, so get<std::string>() cannot meet another
    // JSON type.
    for (const auto& [name, value] : identity.items()) {
        std::cout << "  " << name << ": " << value.get<std::string>() << '\n';
    }
    return kExitOk;
}

ordered_json PropertyJson(const standin::PropertyInfo& info) {
    // Limits are [low, high], or an empty array for a property without them, so a reader of the
    // JSON finds an array in either case.
    ordered_json limits = ordered_json::array();
    if (info.hasLimits) limits = {info.low, info.high};
    ordered_json property = {{"name", info.name},   {"type", standin::PropertyTypeName(info.type)},
                             {"value", info.value}, {"readOnly", info.readOnly},
                             {"limits", limits},    {"allowedValues", info.allowedValues}};
    // After a failed read info.value holds the error text, not a value. It moves to "error" and
    // "value" becomes null, so that a script cannot mistake the message for a reading.
    if (info.readStatus != 0) {
        property["value"] = nullptr;
        property["error"] = info.value;
    }
    return property;
}

int Props(Context& context) {
    HostedCamera& camera = context.session.Open();
    std::vector<standin::PropertyInfo> infos;
    // The camera is queried in full before anything is printed, so an exception on the way leaves
    // no half-finished table or document.
    for (const std::string& name : camera.PropertyNames()) infos.push_back(camera.Describe(name));

    if (context.output.json) {
        ordered_json properties = ordered_json::array();
        for (const auto& info : infos) properties.push_back(PropertyJson(info));
        PrintJson({{"device", context.session.DeviceName()},
                   {"label", camera.Label()},
                   {"properties", properties}});
        return kExitOk;
    }
    std::vector<std::vector<std::string>> rows = {
        {"NAME", "TYPE", "VALUE", "READ-ONLY", "LIMITS", "ALLOWED VALUES"}};
    for (const auto& info : infos) {
        // Parentheses mark text that is the read error instead of a value; the JSON form uses a
        // separate "error" key for it.
        rows.push_back({info.name, standin::PropertyTypeName(info.type),
                        info.readStatus == 0 ? info.value : "(" + info.value + ")",
                        info.readOnly ? "yes" : "no",
                        info.hasLimits ? Number(info.low) + " .. " + Number(info.high) : "",
                        Join(info.allowedValues)});
    }
    PrintTable(rows);
    return kExitOk;
}

// Prints each value that could be read: "NAME=VALUE" lines, or one JSON object of them.
// A name that fails is reported on standard error and makes the status 1.
int Get(Context& context, const std::vector<std::string>& names) {
    HostedCamera& camera = context.session.Open();
    int status = kExitOk;
    ordered_json values = ordered_json::object();
    // A failure does not end the loop: the remaining names are still read, and the status stays 1
    // even if they succeed. A name given twice prints two lines as text but makes one key in the
    // JSON object.
    for (const std::string& name : names) {
        try {
            const std::string value = ReadProperty(camera, name);
            if (context.output.json) {
                values[name] = value;
            } else {
                std::cout << name << '=' << value << '\n';
            }
        } catch (const HostError& e) {
            // Pushes out the values printed so far, so that the error appears after them when
            // standard output and standard error share a terminal.
            std::cout.flush();
            context.console.Error(e.what());
            status = kExitError;
        }
    }
    // Printed even when some or all names failed, so the JSON reader still gets the values that
    // were read, or an empty object.
    if (context.output.json) PrintJson(values);
    return status;
}

struct SnapOptions {
    std::string output;
    std::string compression;  // OME-Zarr: "zstd" or "none"; empty for the default
    Shortcuts shortcuts;
};

int Snap(Context& context, const SnapOptions& options) {
    // An ending no writer takes fails before the camera is opened.
    imagefiles::FormatOf(options.output);
    const imagefiles::Compression compression = CompressionOf(options.compression, options.output);
    HostedCamera& camera = context.session.Open();
    ApplyShortcuts(camera, options.shortcuts);
    // This check needs the open camera, because the bytes per pixel come from the device. It
    // follows the shortcuts, so it sees the pixel size they leave, and it precedes the exposure,
    // so a refusal costs no frame. The last argument is false here for a single image and true for
    // a live stack.
    imagefiles::RequireWritable(options.output, camera.Device().ImageBytesPerPixel(), false);
    imagefiles::StackInfo info;
    info.properties = StartProperties(camera);
    info.compression = compression;
    const imagefiles::FrameInfo tags = SnapTags(camera);
    const standin::Frame frame = camera.Snap();
    // The view points into frame.pixels and owns nothing, so `frame` has to stay alive and
    // unchanged until the writer and DescribeLayout are done with it.
    const imagefiles::ImageView view{frame.pixels.data(), frame.width, frame.height,
                                     frame.bytesPerPixel};
    // Opened only after the frame has been taken, so a snap that fails never gets as far as the
    // output file.
    std::unique_ptr<imagefiles::ImageWriter> file = imagefiles::Open(options.output, info);
    file->Add(view, tags);
    // Closed explicitly, ahead of the report, so that an error while completing the file ends the
    // command before it claims to have written anything.
    file->Close();
    const std::string layout = imagefiles::DescribeLayout(view);
    if (context.output.json) {
        PrintJson({{"output", options.output},
                   {"width", frame.width},
                   {"height", frame.height},
                   {"bytesPerPixel", frame.bytesPerPixel},
                   {"layout", layout}});
    } else {
        std::cout << "snap: wrote " << options.output << " (" << frame.width << "x" << frame.height
                  << ", " << layout << ")\n";
    }
    return kExitOk;
}

struct LiveOptions {
    // Zero in `count` or `seconds` means "not given". The validators refuse zero on the command
    // line, so the two cannot be confused, and AddLiveCommand sees to it that exactly one of them
    // is set.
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
    // A reference to the command's options, so a report must not outlive them. Live fills this
    // struct by position, so the first four members have to keep their order.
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
        // The counts are subtracted unsigned, so frames lost and written together must not exceed
        // those offered, or the result wraps to a huge number. With 100 offered, 3 lost and 90
        // written, 7 were not written.
        return summary.FramesOffered() - summary.FramesLost() - written;
    }
    std::string FramesOfCount(std::uint64_t frames) const {
        // A run limited by count reads "40 of 100 frames", one limited by time "40 frames".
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
    // firstMissing may hold fewer numbers than were missed, and the dots say so: 5, 6 and 7 out of
    // 12 missing give "5, 6, 7, ...".
    if (summary.missingImageNumbers > summary.firstMissing.size()) list += ", ...";
    return list;
}

std::string LiveNote(const standin::LiveProgress& progress) {
    // The guard avoids dividing by zero before any time has passed. The rate counts frames offered
    // while the text counts frames consumed, so the two can differ while frames wait in the queue.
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
    // Sets the status to 1 whatever it was. The interrupt and lost-frame rules further down change
    // it only while it is still kExitOk, so they add their messages without hiding a failure.
    const auto fail = [&verdict](const std::string& problem) {
        verdict.problems.push_back(problem);
        verdict.status = kExitError;
    };
    if (!summary.consumerError.empty()) fail("writing stopped the run: " + summary.consumerError);
    if (!report.closeError.empty()) fail(report.closeError);
    // A failed write usually leaves frames behind it, so this message can follow the one above:
    // the first says why, this one says how many.
    if (report.NotWritten() > 0) {
        fail(Count(report.NotWritten(), "frame") + " taken but not written" +
             (report.saved ? " to " + options.output : std::string()));
    }
    if (summary.stalled) {
        // Reports the timeout actually used, which includes the exposures: a limit of 10 s with 50
        // ms exposures gives 10150 ms, shown in seconds as 10.15.
        fail("no frame arrived for " + Number(report.stallTimeout.count() / 1000.0) +
             " s (the stall timeout of " + Number(options.stallSeconds) +
             " s plus three exposures); the run was stopped");
    }
    // An early end is put down to overflow only if the user asked for that and the queue did fill.
    // If either is missing, the end is reported as the camera's own doing.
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
        // Tested before the lost frames, so an interrupted run that also lost some exits with 130
        // or 143, not 3, and still lists both problems.
        if (verdict.status == kExitOk) {
            verdict.status = report.terminated ? kExitTerminated : kExitInterrupted;
        }
    }
    if (summary.FramesLost() > 0) {
        // What happened to the frames depends on the mode: with --end-on-overflow the full queue
        // refuses the new frame, otherwise the queue is cleared and the frames waiting in it are
        // gone.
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
    // Stays null for a run without -o, so "output" is present in the document either way.
    ordered_json output = nullptr;
    if (report.saved) output = {{"path", report.options.output}, {"frames", report.written}};
    const auto textOrNull = [](const std::string& text) {
        return text.empty() ? ordered_json(nullptr) : ordered_json(text);
    };
    // Without a file, report.written holds the frames received, so "written" is forced to 0 here.
    // "writeError" carries the consumer's error before the close error, since the consumer's came
    // first; the other one is still found under "problems".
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
        // Asking for the format cannot fail at this point, as Live put the same path through
        // FormatOf before opening the camera. It picks the noun: frames for a Zarr store, pages
        // for the other formats.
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
    // With --stall-timeout 10 and an exposure of 200 ms the result is 10000 + 600 = 10600 ms. A
    // negative exposure counts as zero, so it cannot shorten the wait, and fractions of a
    // millisecond are dropped.
    return std::chrono::milliseconds(
        static_cast<long long>(options.stallSeconds * 1000 + 3 * std::max(0.0, exposureMs)));
}

// The file a live run writes, or none without -o. Throws WriteError.
std::unique_ptr<imagefiles::ImageWriter> OpenLiveFile(HostedCamera& camera,
                                                      const LiveOptions& options,
                                                      imagefiles::Compression compression) {
    // A null writer is how the rest of Live knows that frames are counted but not saved.
    if (options.output.empty()) return nullptr;
    imagefiles::RequireWritable(options.output, camera.Device().ImageBytesPerPixel(), true);
    imagefiles::StackInfo info;
    info.stack = true;
    info.properties = StartProperties(camera);
    info.compression = compression;
    // Zero stands for a run limited by time, whose number of frames is not known in advance.
    info.expectedFrames = options.count > 0 ? static_cast<std::uint64_t>(options.count) : 0;
    return imagefiles::Open(options.output, info);
}

int Live(Context& context, const LiveOptions& options) {
    if (!options.output.empty()) imagefiles::FormatOf(options.output);
    // Refused before the camera is opened.
    const imagefiles::Compression compression = CompressionOf(options.compression, options.output);
    HostedCamera& camera = context.session.Open();
    ApplyShortcuts(camera, options.shortcuts);
    // Read once, after the shortcuts are applied. The same figure goes into every saved frame and
    // into the stall timeout.
    const double exposureMs = camera.Device().GetExposureMs();
    // Opened before the acquisition starts, so a path that cannot be written is reported without
    // running the camera. The consumer below refers to this variable, which therefore has to live
    // until RunLive has returned.
    std::unique_ptr<imagefiles::ImageWriter> stack = OpenLiveFile(camera, options, compression);
    // Runs on the live consumer thread; a write that fails throws and so stops the run.
    const standin::FrameConsumer write = [&stack, exposureMs](const standin::QueuedImage& image,
                                                              const standin::ImageTags& tags) {
        if (!stack) return;
        stack->Add({image.pixels.data(), image.width, image.height, image.bytesPerPixel},
                   LiveFrame(image, tags, exposureMs));
    };

    // The qualified name matters: plain LiveOptions is this command's own struct of parsed
    // options, while this one is what RunLive takes.
    standin::LiveOptions run;
    run.count = options.count;
    run.seconds = options.seconds;
    run.endOnOverflow = options.endOnOverflow;
    run.stallTimeout = StallTimeout(options, exposureMs);
    // Set up before the run and kept until the function returns, so the request can still be read
    // afterwards to tell SIGTERM from Ctrl-C.
    const InterruptGuard interruptGuard;
    run.interrupted = [] { return InterruptGuard::Requested() != 0; };
    Console& console = context.console;
    run.progress = [&console, &options](const standin::LiveProgress& progress) {
        // Position and total must share a unit: frames out of the requested count, or seconds out
        // of the requested duration.
        const bool counted = options.count > 0;
        console.Progress(counted ? static_cast<double>(progress.framesOffered) : progress.seconds,
                         counted ? options.count : options.seconds, LiveNote(progress));
    };
    // Braced initializers are evaluated from left to right, so the run has finished before the
    // queue's capacity is read.
    LiveReport report{options, standin::RunLive(camera, context.session.Host(), run, write),
                      context.session.Host().Queue().Capacity(), run.stallTimeout};
    console.EndProgress();
    report.saved = stack != nullptr;
    report.terminated = InterruptGuard::Requested() == SIGTERM;
    if (stack) {
        // Reached even after a failed or interrupted run, so that the frames already written get a
        // completed file where possible. A WriteError is kept for the verdict instead of passed
        // on, because the summary still has to be printed.
        try {
            stack->Close();
        } catch (const imagefiles::WriteError& e) {
            report.closeError = e.what();
        }
    }
    // Read after Close, so the count is the writer's final one.
    report.written = stack ? stack->FramesWritten() : report.summary.framesConsumed;

    const LiveVerdict verdict = JudgeLive(report);
    PrintLiveSummary(report, verdict, context.output.json);
    // Puts the summary ahead of the problems when both streams go to the same terminal.
    std::cout.flush();
    for (const std::string& problem : verdict.problems) console.Error(problem);
    return verdict.status;
}

}  // namespace

void AddInfoCommand(CommandLine& commandLine) {
    commandLine.Add("info", "Module and interface versions, catalogue, device", Info);
}

void AddPropsCommand(CommandLine& commandLine) {
    commandLine.Add("props", "Table of every property after Initialize", Props);
}

void AddGetCommand(CommandLine& commandLine) {
    // This function returns before the line is parsed, so the names live on the heap: CLI11 writes
    // into the vector during the parse and the captured pointer keeps it alive until Get reads it.
    auto names = std::make_shared<std::vector<std::string>>();
    CLI::App* get = commandLine.Add("get", "Print property values as NAME=VALUE",
                                    [names](Context& context) { return Get(context, *names); });
    // A name without dashes makes a positional argument that collects every value given. Being
    // required, it never leaves Get with an empty list.
    get->add_option("NAME", *names, "Property names")->required();
}

void AddSnapCommand(CommandLine& commandLine) {
    auto options = std::make_shared<SnapOptions>();
    CLI::App* snap =
        commandLine.Add("snap", "Take one frame and save it",
                        [options](Context& context) { return Snap(context, *options); });
    snap->add_option("-o,--output", options->output,
                     "Image file: .tif/.ome.tif (OME-TIFF), .ome.zarr, .png, .pgm or .ppm")
        ->required();
    AddCompressionOption(*snap, options->compression);
    AddShortcuts(*snap, options->shortcuts);
}

void AddLiveCommand(CommandLine& commandLine) {
    auto options = std::make_shared<LiveOptions>();
    // The queue options below write straight into the shared session options, which must be final
    // before Live opens the session. The lambda for --queue-mib keeps this reference, so it relies
    // on the CommandLine outliving the parse.
    SessionOptions& session = commandLine.Session();
    CLI::App* live = commandLine.Add("live", "Run a live acquisition", [options](Context& context) {
        return Live(context, *options);
    });
    CLI::Option* count = live->add_option("-n,--count", options->count, "Number of frames")
                             ->check(WholeNumber(1, INT_MAX));
    CLI::Option* seconds =
        live->add_option("--seconds", options->seconds, "Run for this many seconds")
            ->check(FiniteNumber(0, kMaxRunSeconds, "seconds"));
    // Rules out giving both limits; the callback at the end rules out giving neither.
    count->excludes(seconds);
    live->add_option("-o,--output", options->output,
                     "Stack file: .tif/.ome.tif (OME-TIFF, BigTIFF), .ome.zarr, or .pgm/.ppm");
    AddCompressionOption(*live, options->compression);
    live->add_option("--queue-frames", session.queue.frames, "Image queue capacity, frames")
        ->capture_default_str()
        ->check(WholeNumber(1, kMaxQueueFrames));
    // A function instead of a bound variable, because the option is in MiB and the session stores
    // bytes. The default shown in the help is converted the other way.
    live->add_option_function<double>(
            "--queue-mib",
            [&session](const double& mib) {
                // Fractions are allowed: 0.5 MiB gives 524288 bytes. The option's upper bound
                // keeps the product at or below 2^40, which a 64-bit size_t holds.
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
    // CLI11 runs this once the options of `live` are parsed, so the counts are final. Throwing its
    // own ValidationError makes a missing limit a usage error, raised before the command runs or a
    // camera is opened.
    live->callback([count, seconds] {
        if (count->count() == 0 && seconds->count() == 0) {
            throw CLI::ValidationError("live needs -n N or --seconds S");
        }
    });
}

}  // namespace brcam
