// A camera as the host keeps it: created by its module, labelled, attached and initialised.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "host/Device.h"
#include "tools/standin_host/Frame.h"
#include "tools/standin_host/HostError.h"
#include "tools/standin_host/Module.h"
#include "tools/standin_host/StandinHost.h"

namespace standin {

enum class PropertyType { String = 1, Float = 2, Integer = 3 };

const char* PropertyTypeName(int type);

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

// The thread rule of a hosted camera: any thread may call it, and calls may overlap. The device
// runs its operations one at a time; a call and the device's text for its refusal are made
// under the camera's own lock, so that the text (which names the property involved last)
// belongs to that call.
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

    dev::Camera& Device() { return *camera; }
    const std::string& Label() const { return label; }

    // Shuts the device down, as the host does before it deletes it; a live run in progress is
    // stopped by the device first. Throws HostError with the device's text and code when the
    // device refuses. Any thread; the device answers little until Initialize.
    void Shutdown();
    // Initialises the device (again, after Shutdown): the device opens its camera and makes its
    // properties. Throws HostError with the device's text and code; the device is then shut
    // down again, so that a failed attempt leaves no connection open. Any thread.
    void Initialize();

    // The device's text for a status code, followed by the code: "text (code N)".
    std::string Explain(int status);
    // The device's own text for a status code.
    std::string DeviceText(int status);

    std::vector<std::string> PropertyNames();
    // Reads a property; throws PropertyError (an unknown name with the closest one, or the
    // device's text and code) when the read fails.
    std::string Read(const std::string& name);
    // The one property write of every front end. Checks before anything is sent: the name
    // (closest name suggested), read-only, a number for an Integer or Float property, its
    // limits, its allowed values; then writes, and throws PropertyError with the device's text
    // and code and the allowed values or range when the device refuses. While frames are being
    // stamped (a live run), the values in force are read again, so the frames the camera hands
    // over after the write carry it.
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

    // Takes one frame with Snap and copies it out, stamped with the values in force; throws
    // HostError when the snap fails.
    Frame Snap();

    // Throws HostError with the device's code and text when the device refuses.
    void Check(int status, const std::string& what);

private:
    // Throws PropertyError for a name the camera does not have.
    void RequireProperty(const std::string& name);
    // Type, read-only flag, limits and allowed values, without reading the value.
    PropertyInfo Rules(const std::string& name);
    // The device's text for a refusal, read under `callLock` by the caller.
    std::string DeviceTextLocked(int status);

    std::recursive_mutex callLock;  // a device call and the text of its refusal, together
    StandinHost& host;
    std::string label;
    std::string deviceName;
    DevicePtr device;
    dev::Camera* camera = nullptr;
};

}  // namespace standin
