// Creating, driving and deleting a camera through the host interface.
#include "tools/standin_host/HostedCamera.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <optional>

#include "tools/standin_host/Wording.h"

namespace standin {

namespace {

// The device writes its names, values and error texts into buffers of this size, each zeroed when
// declared, so a call that writes nothing leaves an empty string.
constexpr std::size_t kTextBufferSize = 1024;
using TextBuffer = std::array<char, kTextBufferSize>;

// How long deletion waits for a live run to report its end before it goes on regardless.
constexpr std::chrono::seconds kStopWait{10};

// The module's name as a host shows it: the file name without folder, "lib" prefix or ending.
std::string ModuleNameOf(const std::string& path) {
    // Without a separator find_last_of returns npos, and npos + 1 wraps to 0, so the whole path is
    // kept. "/opt/cam/libFoo.so.1" becomes "libFoo.so.1" here, "Foo.so.1" after the prefix goes,
    // and "Foo" at the end.
    std::string name = path.substr(path.find_last_of("/\\") + 1);
    // rfind with position 0 matches only at the very start, so a "lib" further inside the name
    // stays.
    if (name.rfind("lib", 0) == 0) {
        name.erase(0, 3);
    }
    // Cuts at the first dot, not the last, so a versioned ending such as ".so.1" goes in one
    // piece; with no dot the whole name is returned.
    return name.substr(0, name.find('.'));
}

// A list of allowed values wins over limits when a property has both, and a property with neither
// gives an empty text, which WithAllowed takes as nothing to add.
std::string AllowedText(const PropertyInfo& info) {
    if (!info.allowedValues.empty()) return "allowed values: " + Join(info.allowedValues);
    if (info.hasLimits) return "allowed range: " + Number(info.low) + " .. " + Number(info.high);
    return "";
}

// Appends the rules after "; ", as in "...: out of range; allowed range: 0.5 .. 100", and leaves
// the message as it is when the property has none.
std::string WithAllowed(const std::string& message, const PropertyInfo& info) {
    const std::string allowed = AllowedText(info);
    return allowed.empty() ? message : message + "; " + allowed;
}

// The number an Integer or Float property would store for `text`, or nothing when the text is
// not one: an Integer takes a whole 32-bit number, a Float a finite number, kept with four
// decimals rounded half away from zero as the device keeps it.
std::optional<double> NumberFor(const std::string& text, int type) {
    // strtoll skips leading blanks by itself, so " 5" would pass as 5 unless refused here. The
    // cast to unsigned char is needed because isspace is undefined for negative char values.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
    char* end = nullptr;
    // strtoll reports overflow only through errno and never clears it, so a value left by an
    // earlier call would make a good number look bad.
    errno = 0;
    if (type == dev::Integer) {
        const long long value = std::strtoll(text.c_str(), &end, 10);
        // Text left over after the digits ("12ms", "3.5") or no digits at all ("-") leaves end on
        // a character other than the terminator. The comparison with INT_MIN and INT_MAX is made
        // in long long, before any narrowing: "2147483648" is refused.
        if (*end != '\0' || errno != 0 || value < INT_MIN || value > INT_MAX) return std::nullopt;
        return static_cast<double>(value);
    }
    const std::optional<double> value = ParseNumber(text);
    if (!value || !std::isfinite(*value)) return std::nullopt;
    // Limits are later compared with this rounded value, not with the typed one: with an upper
    // limit of 100, "100.00004" becomes 1000000.4, then 1000000, then 100, and passes.
    return std::round(*value * 10000.0) / 10000.0;
}

// String properties, and codes this host does not know, are not numeric, so Write hands their text
// to the device without a number or limit check.
bool IsNumeric(int type) { return type == dev::Integer || type == dev::Float; }

// The properties a saved snap names in its tags, after "Camera", when the camera has them.
constexpr const char* kSnapTagProperties[] = {"Name", "ProductName", "PixelType", "Binning",
                                              kExposureProperty};

}  // namespace

// Keeps its own copy of the property's rules, so a handler can still show them after the camera
// has changed or is gone.
PropertyError::PropertyError(Kind kind, const std::string& message, int code,
                             std::string deviceText, const PropertyInfo& property,
                             std::string closestName)
    : HostError(message, code, std::move(deviceText)),
      kind(kind),
      property(property),
      closestName(std::move(closestName)) {}

// Built by the same function that words the messages, so a front end showing this separately
// agrees with what().
std::string PropertyError::Allowed() const { return AllowedText(property); }

// Returns string literals, so the pointer stays valid for the whole program and the caller frees
// nothing.
const char* PropertyTypeName(int type) {
    switch (type) {
        case dev::String:
            return "String";
        case dev::Float:
            return "Float";
        case dev::Integer:
            return "Integer";
        default:
            return "Unknown";
    }
}

// Order matters: the label, the module name and the host are in place before Initialize, so that
// anything the device asks of its host while it opens finds them. If a step throws, ~HostedCamera
// does not run, only the destructors of the members already built, which is why Initialize shuts
// the device down itself on failure.
HostedCamera::HostedCamera(const Module& module, StandinHost& host, const std::string& deviceName,
                           const std::string& label)
    : host(host), label(label), deviceName(deviceName), device(module.CreateDevice(deviceName)) {
    // Must come before the static_cast below, which would be undefined for an object that is not a
    // camera.
    if (device->DeviceTypeCode() != kCameraDeviceType) {
        throw HostError("device \"" + deviceName + "\" of module " + module.Path() +
                        " is not a camera (device type " +
                        std::to_string(device->DeviceTypeCode()) + ")");
    }
    // The type code says the object is a camera; RTTI cannot be trusted across the module edge.
    camera = static_cast<dev::Camera*>(device.get());
    // The host is given the same pointer the device is later driven through, tied to this label,
    // before the device can reach the host.
    host.RegisterLabel(camera, label);
    camera->AssignLabel(label.c_str());
    camera->AssignModuleName(ModuleNameOf(module.Path()).c_str());
    camera->AttachHost(&host);
    Initialize();
}

void HostedCamera::Initialize() {
    std::lock_guard<std::recursive_mutex> lock(callLock);
    const int status = camera->Initialize();
    if (status != 0) {
        // The device may name the property involved only in the first text it gives.
        const std::string text = DeviceTextLocked(status);
        // The status of this Shutdown is dropped on purpose: the error worth reporting is the one
        // from Initialize, whose text is already saved.
        camera->Shutdown();
        throw HostError("device \"" + deviceName + "\" failed to initialise: " + text + " (code " +
                            std::to_string(status) + ")",
                        status, text);
    }
}

void HostedCamera::Shutdown() {
    std::lock_guard<std::recursive_mutex> lock(callLock);
    const int status = camera->Shutdown();
    if (status != 0) {
        // Fetched before the lock is released, so no call made through this object on another
        // thread can replace the text that belongs to this status.
        const std::string text = DeviceTextLocked(status);
        throw HostError("device \"" + deviceName + "\" failed to shut down: " + text + " (code " +
                            std::to_string(status) + ")",
                        status, text);
    }
}

HostedCamera::~HostedCamera() {
    // A snap still waiting on another thread is not cut short.
    std::lock_guard<std::mutex> snapping(snapLock);
    // A live run has to end before the device is shut down. StopSequence is only the request; the
    // wait gives the run up to kStopWait to report its end to the host.
    if (camera->IsSequenceRunning()) {
        camera->StopSequence();
        host.WaitAcquisitionFinished(kStopWait);
    }
    // The status is ignored, since a destructor has nobody to report to, and the device may
    // already have been closed by Shutdown().
    camera->Shutdown();
}

// The caller must have held callLock since the call that failed; otherwise another thread's
// refusal could come between and this text would name the wrong property.
std::string HostedCamera::DeviceTextLocked(int status) {
    TextBuffer text{};
    camera->ErrorTextFor(status, text.data());
    return text.data();
}

// Takes the lock itself. Methods that already hold callLock can still call it, directly or through
// Explain and Check, because the mutex is recursive.
std::string HostedCamera::DeviceText(int status) {
    std::lock_guard<std::recursive_mutex> lock(callLock);
    return DeviceTextLocked(status);
}

std::string HostedCamera::Explain(int status) {
    return DeviceText(status) + " (code " + std::to_string(status) + ")";
}

// For a text that surely belongs to the status, hold callLock from the device call until this
// returns, as StopSequence and ResetRegion do.
void HostedCamera::Check(int status, const std::string& what) {
    if (status != 0) {
        const std::string text = DeviceText(status);
        throw HostError(what + ": " + text + " (code " + std::to_string(status) + ")", status,
                        text);
    }
}

// Called by Read and Write with callLock held. It turns an unknown name into an error that carries
// a suggestion before anything else is asked about the property.
void HostedCamera::RequireProperty(const std::string& name) {
    if (camera->PropertyExists(name.c_str())) return;
    // The device's own refusal of the name, for its text and code.
    TextBuffer ignored{};
    // This read is expected to fail; its value is thrown away, and only the status and the text
    // that goes with it are used.
    const int status = camera->ReadPropertyText(name.c_str(), ignored.data());
    const std::string text = status != 0 ? DeviceTextLocked(status) : std::string();
    const std::string closest = ClosestName(name, PropertyNames());
    PropertyInfo info;
    // Only the name is filled in: an unknown property has no rules, so Allowed() gives an empty
    // text for this error.
    info.name = name;
    throw PropertyError(PropertyError::Kind::UnknownName,
                        "no property \"" + name + "\"" +
                            (closest.empty() ? "" : "; did you mean \"" + closest + "\"?"),
                        status, text, info, closest);
}

std::vector<std::string> HostedCamera::PropertyNames() {
    std::vector<std::string> names;
    const unsigned count = camera->PropertyCount();
    for (unsigned index = 0; index < count; ++index) {
        TextBuffer name{};
        // A name the device fails to give is skipped, so the list can be shorter than
        // PropertyCount() and its positions need not match the device's indexes.
        if (camera->PropertyNameAt(index, name.data())) {
            names.emplace_back(name.data());
        }
    }
    return names;
}

std::string HostedCamera::Read(const std::string& name) {
    std::lock_guard<std::recursive_mutex> lock(callLock);
    RequireProperty(name);
    TextBuffer value{};
    const int status = camera->ReadPropertyText(name.c_str(), value.data());
    if (status != 0) {
        // The text is taken first, before any other device call can change which failure it
        // describes.
        const std::string text = DeviceTextLocked(status);
        PropertyInfo info;
        info.name = name;
        throw PropertyError(
            PropertyError::Kind::Refused,
            "cannot read \"" + name + "\": " + text + " (code " + std::to_string(status) + ")",
            status, text, info);
    }
    return value.data();
}

void HostedCamera::Write(const std::string& name, const std::string& value) {
    using Kind = PropertyError::Kind;
    // Held from the name check to the new stamp, so that the rules checked, the write and the text
    // of a refusal belong together even when several threads write.
    std::lock_guard<std::recursive_mutex> lock(callLock);
    RequireProperty(name);
    const std::string what = "cannot set \"" + name + "\" to \"" + value + "\"";
    const PropertyInfo rules = Rules(name);
    if (rules.readOnly) {
        // The device ignores writes to read-only properties without a word; say so.
        throw PropertyError(Kind::ReadOnly, what + ": the property is read-only", 0, "", rules);
    }
    // A numeric property with a list of allowed values is left to the device, whose refusal is
    // then reported as NotAllowed together with the list.
    if (IsNumeric(rules.type) && rules.allowedValues.empty()) {
        // The device reads any text as a number (text that is none as 0); refuse it here.
        const std::optional<double> number = NumberFor(value, rules.type);
        if (!number) {
            const bool whole = rules.type == dev::Integer;
            throw PropertyError(
                Kind::NotANumber,
                WithAllowed(what + (whole ? ": not a whole number" : ": not a number"), rules), 0,
                "", rules);
        }
        // Both limits are themselves allowed. For a range of 0.5 .. 100, "0.5" and "100" go on to
        // the device and "0.3" stops here.
        if (rules.hasLimits && (*number < rules.low || *number > rules.high)) {
            throw PropertyError(Kind::OutOfRange, WithAllowed(what + ": out of range", rules), 0,
                                "", rules);
        }
    }
    const int status = camera->WritePropertyText(name.c_str(), value.c_str());
    if (status != 0) {
        const std::string text = DeviceTextLocked(status);
        const bool invalid = status == kInvalidPropertyValue;
        // The device has one code for a bad value, so the rules decide what it means: with a list
        // it is NotAllowed, with limits only OutOfRange, and with neither, or with another code,
        // Refused. Only the first two get the allowed values or range added to the message.
        const Kind kind = invalid && !rules.allowedValues.empty() ? Kind::NotAllowed
                          : invalid && rules.hasLimits            ? Kind::OutOfRange
                                                                  : Kind::Refused;
        std::string message = what + ": " + text + " (code " + std::to_string(status) + ")";
        if (kind != Kind::Refused) message = WithAllowed(message, rules);
        throw PropertyError(kind, message, status, text, rules);
    }
    // A stamp is present only while frames are being stamped. All values are read again, not just
    // this one, because one write may change others. The new stamp is a separate object, so frames
    // already stamped keep the values they were taken with.
    if (host.CurrentPropertyStamp()) host.SetPropertyStamp(StampNow());
}

void HostedCamera::WriteUnchecked(const std::string& name, const std::string& value) {
    std::lock_guard<std::recursive_mutex> lock(callLock);
    // No name check comes first, so an unknown name also reaches the device and comes back as
    // Refused, without a suggestion.
    const int status = camera->WritePropertyText(name.c_str(), value.c_str());
    if (status != 0) {
        // Saved before Rules(name) runs in the throw below, since Rules makes further device
        // calls.
        const std::string text = DeviceTextLocked(status);
        throw PropertyError(PropertyError::Kind::Refused,
                            "the device refused \"" + value + "\" for \"" + name + "\": " + text +
                                " (code " + std::to_string(status) + ")",
                            status, text, Rules(name));
    }
    if (host.CurrentPropertyStamp()) host.SetPropertyStamp(StampNow());
}

// The caller holds callLock. The statuses of the queries are not looked at, so an unknown name
// does not throw here.
PropertyInfo HostedCamera::Rules(const std::string& name) {
    PropertyInfo info;
    info.name = name;
    const char* key = name.c_str();
    camera->QueryPropertyType(key, info.type);
    camera->QueryReadOnly(key, info.readOnly);
    camera->QueryHasLimits(key, info.hasLimits);
    // The limits are asked for only when the device says it has them; otherwise low and high stay
    // 0 and mean nothing, so check hasLimits before using them.
    if (info.hasLimits) {
        camera->QueryLowerLimit(key, info.low);
        camera->QueryUpperLimit(key, info.high);
    }
    const unsigned allowed = camera->AllowedValueCount(key);
    for (unsigned index = 0; index < allowed; ++index) {
        TextBuffer text{};
        if (camera->AllowedValueAt(key, index, text.data())) {
            info.allowedValues.emplace_back(text.data());
        }
    }
    return info;
}

KeyValues HostedCamera::PropertyValues() {
    std::lock_guard<std::recursive_mutex> lock(callLock);
    KeyValues values;
    for (const std::string& name : PropertyNames()) {
        TextBuffer value{};
        // A property that cannot be read is left out instead of failing the whole list, so one bad
        // property does not stop a snap or a stamp.
        if (camera->ReadPropertyText(name.c_str(), value.data()) == 0) {
            values.emplace_back(name, value.data());
        }
    }
    return values;
}

// Unlike Read, this does not throw for a failed read or an unknown name: readStatus is then
// non-zero and value holds the device's text with its code, so a listing can still show the
// property.
PropertyInfo HostedCamera::Describe(const std::string& name) {
    std::lock_guard<std::recursive_mutex> lock(callLock);
    PropertyInfo info = Rules(name);
    TextBuffer value{};
    info.readStatus = camera->ReadPropertyText(name.c_str(), value.data());
    info.value = info.readStatus == 0 ? std::string(value.data()) : Explain(info.readStatus);
    return info;
}

bool HostedCamera::HasProperty(const std::string& name) {
    std::lock_guard<std::recursive_mutex> lock(callLock);
    return camera->PropertyExists(name.c_str());
}

int HostedCamera::TypeOf(const std::string& name) {
    std::lock_guard<std::recursive_mutex> lock(callLock);
    int type = 0;
    // A failed query returns 0 whatever the device may have written into type.
    if (camera->QueryPropertyType(name.c_str(), type) != 0) return 0;
    return type;
}

KeyValues HostedCamera::RecordedProperties() {
    std::lock_guard<std::recursive_mutex> lock(callLock);
    KeyValues properties = PropertyValues();
    Region region;
    // The status is tested directly, not through Check, because a camera that cannot give its
    // region should still have its other properties recorded.
    if (camera->GetRegion(region.x, region.y, region.width, region.height) == 0) {
        properties.emplace_back("Region", RegionText(region));
    }
    return properties;
}

ImageGeometry HostedCamera::Geometry() {
    // One lock around all three reads keeps another thread's SetBinning or SetRegion from landing
    // between width and height and giving a size the camera never had.
    std::lock_guard<std::recursive_mutex> lock(callLock);
    return {camera->ImageWidth(), camera->ImageHeight(), camera->ImageBytesPerPixel()};
}

double HostedCamera::ExposureMs() {
    std::lock_guard<std::recursive_mutex> lock(callLock);
    return camera->GetExposureMs();
}

int HostedCamera::Binning() {
    std::lock_guard<std::recursive_mutex> lock(callLock);
    // Raised to at least 1 because DescribeRegion and FrameWording divide the sensor's size by it.
    return std::max(1, camera->GetBinningFactor());
}

void HostedCamera::SetBinning(int factor) {
    std::lock_guard<std::recursive_mutex> lock(callLock);
    const int status = camera->SetBinningFactor(factor);
    if (status == 0) {
        // Binning is recorded with each frame like other properties, so a change during a stamped
        // run needs a fresh stamp just as Write does.
        if (host.CurrentPropertyStamp()) host.SetPropertyStamp(StampNow());
        return;
    }
    const std::string text = DeviceTextLocked(status);
    PropertyInfo rules;
    rules.name = kBinningProperty;
    // A camera may take the call without having the property; rules then holds only the name and
    // the message gets no list of factors.
    if (camera->PropertyExists(kBinningProperty)) rules = Rules(kBinningProperty);
    const bool invalid = status == kInvalidPropertyValue;
    std::string message = "cannot set binning " + std::to_string(factor) + ": " + text + " (code " +
                          std::to_string(status) + ")";
    if (invalid) message = WithAllowed(message, rules);
    throw PropertyError(invalid ? PropertyError::Kind::NotAllowed : PropertyError::Kind::Refused,
                        message, status, text, rules);
}

// Throws when the camera cannot say, whereas RecordedProperties and Snap simply leave the region
// out.
Region HostedCamera::ReadRegion() {
    std::lock_guard<std::recursive_mutex> lock(callLock);
    Region region;
    Check(camera->GetRegion(region.x, region.y, region.width, region.height),
          "cannot read the region");
    return region;
}

bool HostedCamera::RegionSupported() {
    std::lock_guard<std::recursive_mutex> lock(callLock);
    // Asked of the camera once and then remembered. Only kUnsupportedCommand counts as a no; any
    // other refusal still means that the camera knows the command. SetRegion also stores false
    // when it meets that code.
    if (!regionSupported) {
        // The interface has no query for it; setting the region the camera has tells.
        Region region;
        camera->GetRegion(region.x, region.y, region.width, region.height);
        regionSupported = camera->SetRegion(region.x, region.y, region.width, region.height) !=
                          kUnsupportedCommand;
    }
    return *regionSupported;
}

RegionState HostedCamera::DescribeRegion() {
    std::lock_guard<std::recursive_mutex> lock(callLock);
    RegionState state;
    state.region = ReadRegion();
    state.binning = Binning();
    // Reads a sensor dimension as a whole number. A missing or unreadable property, or a text
    // without a leading number, gives 0, which callers take as an unknown size.
    const auto whole = [this](const char* name) -> unsigned {
        TextBuffer value{};
        if (!camera->PropertyExists(name) || camera->ReadPropertyText(name, value.data()) != 0) {
            return 0;
        }
        return static_cast<unsigned>(std::strtoul(value.data(), nullptr, 10));
    };
    state.sensorWidth = whole(kSensorWidthProperty);
    state.sensorHeight = whole(kSensorHeightProperty);
    const unsigned b = static_cast<unsigned>(state.binning);
    // Compares sizes only, in binned pixels: a 2048 x 2048 sensor at binning 2 is full at 1024 x
    // 1024, wherever the origin is. With an unknown sensor size a region that is not empty never
    // counts as full.
    state.full = state.region.width == state.sensorWidth / b &&
                 state.region.height == state.sensorHeight / b;
    // After a binning change the camera keeps the old origin while it reads the whole frame.
    if (state.full) state.region.x = state.region.y = 0;
    state.settable = RegionSupported();
    return state;
}

std::string HostedCamera::FrameWording() {
    const RegionState state = DescribeRegion();
    // Without both dimensions there is nothing true to tell, and the empty text makes SetRegion
    // leave the frame out of its message.
    if (state.sensorWidth == 0 || state.sensorHeight == 0) return "";
    const unsigned b = static_cast<unsigned>(state.binning);
    std::string text = "the sensor is " + std::to_string(state.sensorWidth) + " x " +
                       std::to_string(state.sensorHeight) + " pixels";
    if (b > 1) {
        text += " (binning " + std::to_string(b) + ": a frame of " +
                std::to_string(state.sensorWidth / b) + " x " +
                std::to_string(state.sensorHeight / b) + ")";
    }
    return text;
}

void HostedCamera::SetRegion(const Region& region) {
    const std::string what = "cannot set the region " + RegionText(region);
    // Checked before the lock is taken and without the device, as it depends on the numbers alone.
    const std::string problem = RegionProblem(region);
    if (!problem.empty()) throw HostError(what + ": " + problem);
    std::lock_guard<std::recursive_mutex> lock(callLock);
    const int status = camera->SetRegion(region.x, region.y, region.width, region.height);
    if (status == 0) return;
    // Must be read before DescribeRegion below, whose own device calls could replace it.
    const std::string text = DeviceTextLocked(status);
    const std::string code = " (code " + std::to_string(status) + ")";
    if (status == kUnsupportedCommand) {
        regionSupported = false;
        throw HostError(what +
                            ": this camera reads out its whole sensor only and takes no region (" +
                            text + ", code " + std::to_string(status) + ")",
                        status, text);
    }
    // The frame is named only for a region that runs past it: a region within the frame was
    // refused for another reason, which the camera's own text gives.
    const RegionState state = DescribeRegion();
    const auto factor = static_cast<unsigned long long>(std::max(1, state.binning));
    // Starting each sum with 0ULL makes it 64-bit, so a huge x plus width cannot wrap round to a
    // small number. With a 2048 pixel wide sensor at binning 2 the limit is 1024: x 1000 with
    // width 100 gives 1100 and runs past it, while x 924 just fits.
    const bool withinFrame = state.sensorWidth != 0 && state.sensorHeight != 0 &&
                             0ULL + region.x + region.width <= state.sensorWidth / factor &&
                             0ULL + region.y + region.height <= state.sensorHeight / factor;
    // A busy camera refused because of its state, not because of the region, so the frame's size
    // would mislead there.
    const std::string frame = status == kCameraBusy || withinFrame ? "" : FrameWording();
    throw HostError(what + ": " + text + code +
                        (frame.empty() ? "" : "; a region must lie within the frame: " + frame),
                    status, text);
}

void HostedCamera::ResetRegion() {
    std::lock_guard<std::recursive_mutex> lock(callLock);
    Check(camera->ResetRegion(), "cannot reset the region");
}

Frame HostedCamera::Snap() {
    // Taken before callLock, here and in StartSequence. Keep that order: a thread holding callLock
    // while it waits for snapLock could deadlock with a snap that needs callLock to copy its
    // image.
    std::lock_guard<std::mutex> snapping(snapLock);
    // A live run writes the image buffer the snap's pixels are copied from.
    if (SequenceRunning()) {
        throw HostError("snap failed: a live acquisition is running; stop it first", kCameraBusy,
                        DeviceText(kCameraBusy));
    }
    // Read before the exposure starts, so a property written by another thread during the wait
    // does not appear among the values this frame was taken with.
    PropertyStamp inForce = StampNow();
    // The snap waits the camera's snap delay and its exposure: without callLock, so that
    // other threads' reads and writes go on meanwhile (the device orders its own calls).
    const int status = camera->Snap();
    Frame frame;
    // Dated before callLock is taken, so time spent waiting for another thread's call is not
    // counted. A failed snap is dated too, but Check then throws and the frame is dropped.
    frame.MarkTaken();
    std::lock_guard<std::recursive_mutex> lock(callLock);
    Check(status, "snap failed");
    const unsigned char* pixels = camera->GetImagePixels();
    frame.width = camera->ImageWidth();
    frame.height = camera->ImageHeight();
    frame.bytesPerPixel = camera->ImageBytesPerPixel();
    // Widening the first factor makes the whole product size_t. On a 64-bit build 40000 x 40000 x
    // 4 gives 6400000000, which would not fit in 32 bits.
    const std::size_t size = std::size_t{frame.width} * frame.height * frame.bytesPerPixel;
    // A null pointer is accepted only for an image of size 0, where the copy below is empty.
    if (!pixels && size) {
        throw HostError("snap gave no pixels for a " + std::to_string(frame.width) + "x" +
                        std::to_string(frame.height) + " image");
    }
    frame.pixels.assign(pixels, pixels + size);
    // Has to come before the tag loop, since frame.Property looks the values up in this stamp.
    // Properties the camera lacks give null there and get no tag.
    frame.properties = std::move(inForce);
    frame.tags.emplace_back("Camera", label);
    for (const char* name : kSnapTagProperties) {
        if (const std::string* value = frame.Property(name)) frame.tags.emplace_back(name, *value);
    }
    Region region;
    if (camera->GetRegion(region.x, region.y, region.width, region.height) == 0) {
        frame.tags.emplace_back("Region", RegionText(region));
    }
    return frame;
}

bool HostedCamera::SnapInProgress() {
    // Never blocks: it tries the lock that Snap holds from its start until the pixels are copied,
    // and gives it back on return. A thread that already holds snapLock must not call this, as
    // trying a std::mutex one owns is undefined.
    std::unique_lock<std::mutex> snapping(snapLock, std::try_to_lock);
    return !snapping.owns_lock();
}

void HostedCamera::StartSequence(int count, bool endOnOverflow) {
    // Not while a snap waits for its image or copies it out: the run would write the image
    // buffer under the copy. Held through the start, so that no snap begins meanwhile.
    std::unique_lock<std::mutex> snapping(snapLock, std::try_to_lock);
    // Refuses at once instead of waiting, because a snap can hold the lock for its whole exposure.
    // The error has the same code, kCameraBusy, that Snap throws while a run is going.
    if (!snapping.owns_lock()) {
        throw HostError("cannot start the live acquisition: a snap is being taken", kCameraBusy,
                        DeviceText(kCameraBusy));
    }
    std::lock_guard<std::recursive_mutex> lock(callLock);
    int status = 0;
    // A count of 0 or less means a run without a set end, and endOnOverflow then picks between the
    // two calls below.
    if (count > 0) {
        status = camera->StartSequence(count, 0.0, endOnOverflow);
    } else if (endOnOverflow) {
        // A continuous run never ends on overflow; a run of INT_MAX frames does.
        status = camera->StartSequence(INT_MAX, 0.0, true);
    } else {
        status = camera->StartContinuousSequence(0.0);
    }
    Check(status, "cannot start the live acquisition");
}

void HostedCamera::StopSequence() {
    // The lock covers both the request and the text of its refusal. Snap takes no callLock while
    // it waits, so this call is not held up by an exposure.
    std::lock_guard<std::recursive_mutex> lock(callLock);
    Check(camera->StopSequence(), "cannot stop the live acquisition");
}

bool HostedCamera::SequenceRunning() {
    std::lock_guard<std::recursive_mutex> lock(callLock);
    return camera->IsSequenceRunning();
}

}  // namespace standin
