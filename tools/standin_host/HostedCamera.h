// A camera as the host keeps it: created by its module, labelled, attached and initialised.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/Device.h"
#include "host/HostProtocol.h"
#include "tools/standin_host/Frame.h"
#include "tools/standin_host/HostError.h"
#include "tools/standin_host/Module.h"
#include "tools/standin_host/Region.h"
#include "tools/standin_host/StandinHost.h"

namespace standin {

// The camera's properties the host reads by name besides its exposure (Frame.h): the binning,
// and the sensor's size, unbinned, by which a region is known as the whole sensor.
constexpr const char* kBinningProperty = "Binning";
constexpr const char* kSensorWidthProperty = "ImageDeviceSize_H(pixel)";
constexpr const char* kSensorHeightProperty = "ImageDeviceSize_V(pixel)";

// "String", "Float", "Integer" for a dev::PropertyType code; "Unknown" for any other.
const char* PropertyTypeName(int type);

// The size of the image the camera reads out now (a snap, and each frame of a run).
struct ImageGeometry {
    unsigned width = 0;
    unsigned height = 0;
    unsigned bytesPerPixel = 0;

    std::size_t Bytes() const { return std::size_t{width} * height * bytesPerPixel; }
};

struct PropertyInfo {
    std::string name;
    int type = 0;
    std::string value;
    int readStatus = 0;  // non-zero when reading the value failed; `value` then holds the error
    bool readOnly = false;
    bool hasLimits = false;
    double low = 0.0;
    double high = 0.0;
    std::vector<std::string> allowedValues;
};

// A property read or write refused, by the host's own checks or by the device. Carries what a
// front end shows: the device's text and code (when the device was asked), the allowed values
// or range, and for an unknown name the closest one the camera has.
class PropertyError : public HostError {
public:
    enum class Kind {
        UnknownName,  // the camera has no such property
        ReadOnly,     // the camera would ignore the write
        NotANumber,   // text for an Integer or Float property that is not one
        OutOfRange,   // a number beyond the property's limits
        NotAllowed,   // not one of the allowed values
        Refused,      // the device refused for a reason of its own
    };
    PropertyError(Kind kind, const std::string& message, int code, std::string deviceText,
                  const PropertyInfo& property, std::string closestName = {});

    Kind Which() const { return kind; }
    const PropertyInfo& Property() const { return property; }
    // The camera's name closest to an unknown one; empty when none is close.
    const std::string& ClosestName() const { return closestName; }
    // "allowed values: 1, 2", "allowed range: 0.5 .. 100", or "" when the property has neither.
    std::string Allowed() const;

private:
    Kind kind;
    PropertyInfo property;
    std::string closestName;
};

// The one way into a device: no raw device leaves this object. The thread rule, for every
// operation: any thread may call it, and calls may overlap. The device runs its operations one
// at a time; a call and the device's text for its refusal are made under the camera's own
// lock, so that the text (which names the property involved last) belongs to that call. A snap
// waits for its image without that lock (see Snap), so that reads and writes on other threads
// go on meanwhile.
class HostedCamera {
public:
    // Creates the device `deviceName` of the module, labels it, attaches the host's callback
    // and initialises it. Throws HostError with the device's own text when any step fails.
    HostedCamera(const Module& module, StandinHost& host, const std::string& deviceName,
                 const std::string& label);
    // Stops a running acquisition, shuts the device down and deletes it.
    ~HostedCamera();
    HostedCamera(const HostedCamera&) = delete;
    HostedCamera& operator=(const HostedCamera&) = delete;

    const std::string& Label() const { return label; }

    // Shuts the device down, as the host does before it deletes it; a live run in progress is
    // stopped by the device first. Throws HostError with the device's text and code when the
    // device refuses. Any thread. A host deletes a device it shut down (a device initialised
    // again refuses: its properties exist already); the destructor's own Shutdown then finds it
    // closed.
    void Shutdown();

    // The device's text for a status code, followed by the code: "text (code N)".
    std::string Explain(int status);
    // The device's own text for a status code.
    std::string DeviceText(int status);

    std::vector<std::string> PropertyNames();
    bool HasProperty(const std::string& name);
    // The property's dev::PropertyType code; 0 when the camera has no such property.
    int TypeOf(const std::string& name);
    // Reads a property; throws PropertyError (an unknown name with the closest one, or the
    // device's text and code) when the read fails.
    std::string Read(const std::string& name);
    // The one property write of every front end, and the one place its refusals are worded.
    // Checks before anything is sent: the name (closest name suggested), read-only, a number
    // for an Integer or Float property, its limits, its allowed values; then writes, and
    // throws PropertyError with the device's text and code and the allowed values or range
    // when the device refuses. While frames are being stamped (a live run), the values in
    // force are read again, so the frames the camera hands over after the write carry it.
    void Write(const std::string& name, const std::string& value);
    // Hands the text to the device without the checks of Write, so that a caller can see the
    // device refuse by itself what Write would refuse first (a value past a limit). Throws
    // PropertyError with the device's text and code when the device refuses.
    void WriteUnchecked(const std::string& name, const std::string& value);
    PropertyInfo Describe(const std::string& name);
    // Every property value that can be read, in the device's order.
    KeyValues PropertyValues();
    // The values in force now, as frames carry them.
    PropertyStamp StampNow() { return std::make_shared<const KeyValues>(PropertyValues()); }
    // The property values with the region last as "Region" = "X,Y,W,H" (left out when the
    // camera cannot say): what image files record as the camera's properties.
    KeyValues RecordedProperties();

    ImageGeometry Geometry();
    double ExposureMs();
    int Binning();
    // Sets the binning factor; a refusal (PropertyError) names the factors the camera takes.
    void SetBinning(int factor);

    // The region read out now. Throws HostError.
    Region ReadRegion();
    // The region with the binning, the sensor's size and whether the camera takes a region.
    RegionState DescribeRegion();
    // Sets the region. Throws HostError: for a width or height of 0 (RegionProblem), for a
    // camera that reads out its whole sensor only (kUnsupportedCommand), and for a region the
    // camera refuses, with its text and code and the frame the region must lie in.
    void SetRegion(const Region& region);
    // Back to the whole sensor. Throws HostError with the device's text.
    void ResetRegion();
    // False for a camera that reads out its whole sensor only. Learned once, by setting the
    // region the camera has (harmless), so call it first while no run goes.
    bool RegionSupported();

    // Takes one frame with the camera's snap and copies it out, dated when the camera gave it
    // (Frame::takenAt, takenDate), stamped with the values in force and tagged as a file
    // records a snap ("Camera" with the label, the camera's name, pixel type, binning,
    // exposure and region). Throws HostError when the snap fails. The camera's snap delay and
    // exposure are waited with no lock of this object held; snaps run one at a time, and not
    // while a live run goes (HostError kCameraBusy), which writes the image buffer.
    Frame Snap();
    // True while a snap waits for its image or copies it out. Any thread but a snapping one.
    bool SnapInProgress();

    // The start and stop of a live run, as Acquisition drives them. StartSequence runs `count`
    // frames (0: until stopped; with `endOnOverflow`, a run that a full queue ends) and throws
    // HostError with the device's text and code when the camera refuses (kCameraBusy while a
    // snap is being taken); StopSequence asks the camera to stop and throws the same way.
    void StartSequence(int count, bool endOnOverflow);
    void StopSequence();
    bool SequenceRunning();

    // Throws HostError "what: text (code N)" with the device's code and text when `status` is
    // not 0.
    void Check(int status, const std::string& what);

private:
    // Initialises the device: it opens its camera and makes its properties. Throws HostError
    // with the device's text and code; the device is then shut down, so that a failed attempt
    // leaves no connection open. Called once, by the constructor.
    void Initialize();
    // Throws PropertyError for a name the camera does not have.
    void RequireProperty(const std::string& name);
    // Type, read-only flag, limits and allowed values, without reading the value.
    PropertyInfo Rules(const std::string& name);
    // The device's text for a refusal, read under `callLock` by the caller.
    std::string DeviceTextLocked(int status);
    // "the sensor is W x H pixels (binning B: a frame of w x h)", or "" when it cannot say.
    std::string FrameWording();

    std::recursive_mutex callLock;  // a device call and the text of its refusal, together
    std::mutex snapLock;            // one snap at a time, from the snap to its pixels copied
    StandinHost& host;
    std::string label;
    std::string deviceName;
    DevicePtr device;
    dev::Camera* camera = nullptr;
    std::optional<bool> regionSupported;  // guarded by callLock
};

}  // namespace standin
