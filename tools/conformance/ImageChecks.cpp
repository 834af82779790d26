// The checks of single frames: the pixel type and geometry, a snap at each binning with and
// without a region, and setting and resetting a region.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

#include "tools/conformance/CameraFacts.h"
#include "tools/conformance/Checks.h"
#include "tools/standin_host/Region.h"
#include "tools/standin_host/Wording.h"

namespace conformance {

namespace {

using standin::Region;

// Three regions set and two snaps, beyond the snaps' own time.
constexpr milliseconds kRegionBound{5000};
// A snapped region starts near the top left corner: the middle of a bright scene may be
// saturated at a binning that adds up pixels, and a frame of equal pixels says nothing.
constexpr unsigned kSnapRegionEdge = 16;
// Room for a snap beyond the camera's own exposure, snap delay and frame period.
constexpr double kSnapRoomMs = 2000;

// Gives fractional milliseconds on the steady clock, so a change of the system time cannot distort
// a measurement.
double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The time bound of a check that takes `snaps` snaps: the fixed room once, plus the camera's
// allowance for each snap. With an allowance of 150 ms, two snaps give 2000 + 2 * 150 = 2300 ms; a
// fraction of a millisecond is cut off. It asks the camera, so callers work it out before the
// check starts.
milliseconds SnapBound(standin::HostedCamera& camera, int snaps) {
    return milliseconds(static_cast<long long>(kSnapRoomMs + snaps * SnapAllowanceMs(camera)));
}

// Both overloads reduce their argument to width and height, so that a frame, a region and the
// sensor can be compared with one another; a region's position is dropped and has to be checked
// separately.
FrameSize SizeOf(const standin::Frame& frame) { return {frame.width, frame.height}; }
FrameSize SizeOf(const Region& region) { return {region.width, region.height}; }

// Ends the calling check as skipped, not failed, when the size is unknown: without it there is
// nothing to compare an image with. Call it only from within a check body, where the sequence
// catches CheckSkipped.
FrameSize RequireWholeFrame(standin::HostedCamera& camera) {
    const std::optional<FrameSize> whole = WholeFrame(camera);
    if (!whole) {
        throw CheckSkipped(std::string("the camera publishes no sensor size (") +
                           standin::kSensorWidthProperty + ", " + standin::kSensorHeightProperty +
                           ")");
    }
    return *whole;
}

// Fails when every pixel of the frame holds the same bytes: a frame nobody exposed.
void RequireVaryingPixels(const standin::Frame& frame) {
    // At least one byte, because a frame that gives 0 bytes a pixel would otherwise keep the loop
    // below from advancing.
    const std::size_t step = std::max(1u, frame.bytesPerPixel);
    // With fewer than two pixels there is nothing to compare, so the frame passes.
    if (frame.pixels.size() < 2 * step) return;
    // Each pixel is compared with the first one, whole pixels at a time. At 2 bytes a pixel, bytes
    // 2-3 and then 4-5 are held against bytes 0-1, and the first difference ends the search. An
    // incomplete pixel at the end is ignored.
    for (std::size_t at = step; at + step <= frame.pixels.size(); at += step) {
        if (std::memcmp(&frame.pixels[at], &frame.pixels[0], step) != 0) return;
    }
    // All pixels are equal by now, so the first one stands for the whole frame. The check fails
    // either way; this only chooses the wording, as a frame of all 0xff bytes points to too much
    // light rather than to no exposure.
    const bool saturated = std::all_of(frame.pixels.begin(), frame.pixels.begin() + step,
                                       [](unsigned char byte) { return byte == 0xff; });
    throw CheckFailed("every pixel of the " + SizeText(SizeOf(frame)) + " frame is the same" +
                      (saturated ? ", saturated: a shorter exposure or less light shows whether "
                                   "the camera sees"
                                 : ": an image nobody exposed"));
}

// Takes a snap and checks it against the size the camera promised.
standin::Frame SnapOfSize(CheckContext& check, const FrameSize& promised) {
    // An interruption or a bound already passed ends the check here, before time is spent on
    // another snap.
    check.Step();
    const Clock::time_point start = Clock::now();
    standin::Frame frame = check.Camera().Snap();
    const double ms = MsSince(start);
    // The figures are noted before the comparisons below, which may throw. A check that snaps
    // twice keeps those of its last snap, since a name given again is replaced.
    check.Figure("snapMs", ms);
    check.Figure("width", frame.width);
    check.Figure("height", frame.height);
    if (!(SizeOf(frame) == promised)) {
        throw CheckFailed("the snap is " + SizeText(SizeOf(frame)) + ", the camera promised " +
                          SizeText(promised));
    }
    RequireVaryingPixels(frame);
    return frame;
}

// A region within `whole`: the fraction 1/fromEdge of each side from the left and top, 1/
// sizeDivisor of each side in size, on even pixels (a colour sensor's cells are two by two).
Region RegionWithin(const FrameSize& whole, unsigned fromEdge, unsigned sizeDivisor) {
    // Clears the lowest bit, which rounds an odd number down: 67 becomes 66.
    const auto even = [](unsigned value) { return value & ~1u; };
    // For a whole frame of 1920 x 1080, fromEdge 16 and sizeDivisor 2 give x 120, y 66 (1080 / 16
    // = 67, made even) and a size of 960 x 540. The lower limit of 2 keeps a very small sensor
    // from giving an empty region. Start and size must fit the frame together, as 1/16 + 1/2 and
    // 1/4 + 1/4 do; nothing here tests that for other arguments.
    return Region{even(whole.width / fromEdge), even(whole.height / fromEdge),
                  std::max(2u, even(whole.width / sizeDivisor)),
                  std::max(2u, even(whole.height / sizeDivisor))};
}

// Sets a region; a camera without regions makes the check skipped.
void SetRegionOrSkip(standin::HostedCamera& camera, const Region& region) {
    try {
        camera.SetRegion(region);
    } catch (const standin::HostError& e) {
        // Only this code means that the camera has no regions. Any other refusal is passed on
        // unchanged, and the sequence records it as a failure with the camera's own text and code.
        if (e.Code() == kUnsupportedCommand) {
            throw CheckSkipped("the camera reads its whole sensor only: " + e.DeviceText() +
                               " (code " + std::to_string(e.Code()) + ")");
        }
        throw;
    }
}

// Reads the region back from the camera, since a call that returned without an error does not show
// that the region took effect. `when` opens the message, so callers pass a phrase that ends in a
// comma.
void RequireRegion(standin::HostedCamera& camera, const Region& wanted, const std::string& when) {
    const Region now = camera.ReadRegion();
    if (standin::RegionText(now) != standin::RegionText(wanted)) {
        throw CheckFailed(when + " the camera reports the region " + standin::RegionText(now) +
                          ", not " + standin::RegionText(wanted));
    }
}

// The number of bits a pixel type names ("8bit_MONO", "32bit_BGR"), or nothing.
std::optional<unsigned> BitsOf(const std::string& pixelType) {
    std::size_t digits = 0;
    while (digits < pixelType.size() &&
           std::isdigit(static_cast<unsigned char>(pixelType[digits]))) {
        ++digits;
    }
    // The digits must come first and be followed directly by "bit": "8bit_MONO" gives 8 and
    // "32bit_BGR" gives 32, while a name without leading digits gives nothing. When the text ends
    // after its digits, the comparison sees an empty rest and does not match.
    if (digits == 0 || pixelType.compare(digits, 3, "bit") != 0) return std::nullopt;
    return static_cast<unsigned>(std::stoul(pixelType.substr(0, digits)));
}

}  // namespace

void CheckGeometry(CheckSequence& sequence) {
    standin::HostedCamera* camera = sequence.Camera();
    // Without a camera the bound is only a placeholder: the body's first call, check.Camera(),
    // then ends the check as skipped.
    const milliseconds bound = camera ? SnapBound(*camera, 1) : milliseconds(kRegionBound);
    sequence.Run(
        "geometry", "the pixel type and the image size agree with the sensor, binning and a snap",
        bound, [](CheckContext& check) {
            standin::HostedCamera& camera = check.Camera();
            const std::string pixelType = camera.Read(kPixelTypeProperty);
            const Region region = camera.ReadRegion();
            // The region the camera reports serves as its promise of the image size; the snap
            // below has to match it.
            const FrameSize promised = SizeOf(region);
            const FrameSize whole = RequireWholeFrame(camera);
            const bool wholeFrame = ReadsWholeFrame(camera);
            // An image that starts at 0,0 but differs in size from the binned sensor is a failure.
            // One that starts elsewhere is taken as a region already in force, and only the snap
            // is held against it.
            if (!wholeFrame && region.x == 0 && region.y == 0 && !(promised == whole)) {
                // Not a region of the host's: the image should be the binned sensor.
                throw CheckFailed("the image is " + SizeText(promised) + ", the sensor at the " +
                                  "binning in force " + SizeText(whole));
            }
            const standin::Frame frame = SnapOfSize(check, promised);
            check.Figure("bytesPerPixel", frame.bytesPerPixel);
            const std::optional<unsigned> bits = BitsOf(pixelType);
            // "32bit_BGR" needs 4 bytes a pixel, as 8 * 4 = 32. A pixel type that names no bits is
            // not compared.
            if (bits && *bits != 8 * frame.bytesPerPixel) {
                throw CheckFailed("the pixel type \"" + pixelType + "\" has " +
                                  std::to_string(*bits) + " bits, a snap " +
                                  std::to_string(frame.bytesPerPixel) + " bytes a pixel");
            }
            check.Say("\"" + pixelType + "\", " + std::to_string(frame.bytesPerPixel) +
                      (frame.bytesPerPixel == 1 ? " byte" : " bytes") + " a pixel; " +
                      SizeText(promised) +
                      (wholeFrame ? " (the sensor at the binning in force)"
                                  : " (the region " + standin::RegionText(region) + ")"));
        });
}

void CheckSnaps(CheckSequence& sequence) {
    standin::HostedCamera* camera = sequence.Camera();
    // The list of binnings comes from the camera, so without one a single skipped entry stands for
    // all the snap checks.
    if (!camera) {
        sequence.Skip("snap", "a snap at each binning", "the camera is not open");
        return;
    }
    // Worked out once, before any binning is selected, and used for every check in the loop.
    const milliseconds bound = SnapBound(*camera, 1);
    for (const std::string& binning : BinningsToCheck(*camera, sequence.Quick())) {
        // The body holds `binning` by reference, and that lasts only for this turn of the loop:
        // Run has to be done with the body when it returns.
        sequence.Run("snap" + BinningName(binning),
                     "a snap of the whole frame" + BinningName(binning) +
                         ": its size as promised, its pixels not all equal",
                     bound, [&binning](CheckContext& check) {
                         standin::HostedCamera& camera = check.Camera();
                         SelectWholeFrame(camera, binning);
                         const FrameSize whole = RequireWholeFrame(camera);
                         const FrameSize promised = SizeOf(camera.ReadRegion());
                         // Tested before the snap, so that a wrong promise is told apart from a
                         // snap that breaks a right one.
                         if (!(promised == whole)) {
                             throw CheckFailed("the camera promises " + SizeText(promised) +
                                               ", the sensor" + BinningName(binning) + " is " +
                                               SizeText(whole));
                         }
                         SnapOfSize(check, promised);
                         check.Say(SizeText(promised) + " in " +
                                   standin::Fixed(check.FigureValue("snapMs"), 1) + " ms");
                     });
        sequence.Run("snap" + BinningName(binning) + " region",
                     "a snap of a region" + BinningName(binning) +
                         ": its size as the region, its pixels not all equal",
                     bound, [&binning](CheckContext& check) {
                         standin::HostedCamera& camera = check.Camera();
                         // Selected again although the check before used the same binning: the
                         // sequence puts changed values back after each check, so nothing carries
                         // over.
                         SelectWholeFrame(camera, binning);
                         const Region region =
                             RegionWithin(RequireWholeFrame(camera), kSnapRegionEdge, 2);
                         SetRegionOrSkip(camera, region);
                         // Compared before the snap, so a region the camera moved or resized is
                         // reported as such and not as a frame of the wrong size.
                         RequireRegion(camera, region, "after the region was set,");
                         SnapOfSize(check, SizeOf(region));
                         check.Say(SizeText(SizeOf(region)) + " at " + std::to_string(region.x) +
                                   "," + std::to_string(region.y) + " in " +
                                   standin::Fixed(check.FigureValue("snapMs"), 1) + " ms");
                     });
    }
    // The skipped entry makes the report show that a quick run left binnings out.
    if (sequence.Quick()) {
        sequence.Skip("snap other binnings", "a snap at every other binning",
                      "not run with --quick");
    }
}

void CheckRegion(CheckSequence& sequence) {
    standin::HostedCamera* camera = sequence.Camera();
    // The fixed time for setting regions comes on top of the bound for two snaps: with an
    // allowance of 150 ms a snap, 5000 + 2000 + 300 = 7300 ms.
    const milliseconds bound =
        camera ? kRegionBound + SnapBound(*camera, 2) : milliseconds(kRegionBound);
    sequence.Run(
        "region", "a region set, another set over it, then reset to the whole frame", bound,
        [](CheckContext& check) {
            standin::HostedCamera& camera = check.Camera();
            const FrameSize whole = RequireWholeFrame(camera);
            // The two regions differ in both place and size. On 1920 x 1080 the first is 480 x 270
            // at 480,270 and the second 960 x 540 at 120,66. A camera that counted the second from
            // the corner of the first would put it at 600,336, which the read-back shows.
            const Region first = RegionWithin(whole, 4, 4);
            const Region second = RegionWithin(whole, kSnapRegionEdge, 2);
            Clock::time_point start = Clock::now();
            SetRegionOrSkip(camera, first);
            check.Figure("setMs", MsSince(start));
            RequireRegion(camera, first, "after the region was set,");
            check.Step();
            // Set directly, without the way out to a skip: the camera has accepted one region, so
            // a refusal now is a failure.
            camera.SetRegion(second);
            RequireRegion(camera, second, "after a second region was set over the first,");
            SnapOfSize(check, SizeOf(second));
            start = Clock::now();
            camera.ResetRegion();
            check.Figure("resetMs", MsSince(start));
            const Region reset = camera.ReadRegion();
            // The position is tested along with the size, because a frame of full size says
            // nothing about where the camera believes it starts. `whole` was read before the first
            // region was set.
            if (reset.x != 0 || reset.y != 0 || !(SizeOf(reset) == whole)) {
                throw CheckFailed("after a reset the camera reports the region " +
                                  standin::RegionText(reset) + ", not the whole frame 0,0," +
                                  std::to_string(whole.width) + "," + std::to_string(whole.height));
            }
            // A snap after the reset shows that the images follow the region reported; its figures
            // replace those of the region's snap.
            SnapOfSize(check, whole);
            check.Say(standin::RegionText(first) + ", then " + standin::RegionText(second) +
                      ", then reset to " + SizeText(whole));
        });
}

}  // namespace conformance
