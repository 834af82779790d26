// Creating, driving and deleting a camera through the host interface.
#include "tools/standin_host/HostedCamera.h"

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

constexpr std::size_t kTextBufferSize = 1024;
using TextBuffer = std::array<char, kTextBufferSize>;

// How long deletion waits for a live run to report its end before it goes on regardless.
constexpr std::chrono::seconds kStopWait{10};

// The module's name as a host shows it: the file name without folder, "lib" prefix or ending.
std::string ModuleNameOf(const std::string& path) {
    std::string name = path.substr(path.find_last_of("/\\") + 1);
    if (name.rfind("lib", 0) == 0) {
        name.erase(0, 3);
    }
    return name.substr(0, name.find('.'));
}

std::string AllowedText(const PropertyInfo& info) {
    if (!info.allowedValues.empty()) return "allowed values: " + Join(info.allowedValues);
    if (info.hasLimits) return "allowed range: " + Number(info.low) + " .. " + Number(info.high);
    return "";
}

std::string WithAllowed(const std::string& message, const PropertyInfo& info) {
    const std::string allowed = AllowedText(info);
    return allowed.empty() ? message : message + "; " + allowed;
}

// The number an Integer or Float property would store for `text`, or nothing when the text is
// not one: an Integer takes a whole 32-bit number, a Float a finite number, kept with four
// decimals rounded half away from zero as the device keeps it.
std::optional<double> NumberFor(const std::string& text, int type) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    if (type == static_cast<int>(PropertyType::Integer)) {
        const long long value = std::strtoll(text.c_str(), &end, 10);
        if (*end != '\0' || errno != 0 || value < INT_MIN || value > INT_MAX) return std::nullopt;
        return static_cast<double>(value);
    }
    const std::optional<double> value = ParseNumber(text);
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return std::round(*value * 10000.0) / 10000.0;
}

bool IsNumeric(int type) {
    return type == static_cast<int>(PropertyType::Integer) ||
           type == static_cast<int>(PropertyType::Float);
}

}  // namespace

PropertyError::PropertyError(Kind kind, const std::string& message, int code,
                             std::string deviceText, const PropertyInfo& property,
                             std::string closestName)
    : HostError(message, code, std::move(deviceText)),
      kind(kind),
      property(property),
      closestName(std::move(closestName)) {}

std::string PropertyError::Allowed() const { return AllowedText(property); }

const char* PropertyTypeName(int type) {
    switch (type) {
        case static_cast<int>(PropertyType::String):
            return "String";
        case static_cast<int>(PropertyType::Float):
            return "Float";
        case static_cast<int>(PropertyType::Integer):
            return "Integer";
        default:
            return "Unknown";
    }
}

HostedCamera::HostedCamera(const Module& module, StandinHost& host, const std::string& deviceName,
                           const std::string& label)
    : host(host), label(label), deviceName(deviceName), device(module.CreateDevice(deviceName)) {
    if (device->DeviceTypeCode() != kCameraDeviceType) {
        throw HostError("device \"" + deviceName + "\" of module " + module.Path() +
                        " is not a camera (device type " +
                        std::to_string(device->DeviceTypeCode()) + ")");
    }
    // The type code says the object is a camera; RTTI cannot be trusted across the module edge.
    camera = static_cast<dev::Camera*>(device.get());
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
        const std::string text = DeviceTextLocked(status);
        throw HostError("device \"" + deviceName + "\" failed to shut down: " + text + " (code " +
                            std::to_string(status) + ")",
                        status, text);
    }
}

HostedCamera::~HostedCamera() {
    if (camera->IsSequenceRunning()) {
        camera->StopSequence();
        host.WaitAcquisitionFinished(kStopWait);
    }
    camera->Shutdown();
}

std::string HostedCamera::DeviceTextLocked(int status) {
    TextBuffer text{};
    camera->ErrorTextFor(status, text.data());
    return text.data();
}

std::string HostedCamera::DeviceText(int status) {
    std::lock_guard<std::recursive_mutex> lock(callLock);
    return DeviceTextLocked(status);
}

std::string HostedCamera::Explain(int status) {
    return DeviceText(status) + " (code " + std::to_string(status) + ")";
}

void HostedCamera::Check(int status, const std::string& what) {
    if (status != 0) {
        const std::string text = DeviceText(status);
        throw HostError(what + ": " + text + " (code " + std::to_string(status) + ")", status,
                        text);
    }
}

void HostedCamera::RequireProperty(const std::string& name) {
    if (camera->PropertyExists(name.c_str())) return;
    // The device's own refusal of the name, for its text and code.
    TextBuffer ignored{};
    const int status = camera->ReadPropertyText(name.c_str(), ignored.data());
    const std::string text = status != 0 ? DeviceTextLocked(status) : std::string();
    const std::string closest = ClosestName(name, PropertyNames());
    PropertyInfo info;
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
    std::lock_guard<std::recursive_mutex> lock(callLock);
    RequireProperty(name);
    const std::string what = "cannot set \"" + name + "\" to \"" + value + "\"";
    const PropertyInfo rules = Rules(name);
    if (rules.readOnly) {
        // The device ignores writes to read-only properties without a word; say so.
        throw PropertyError(Kind::ReadOnly, what + ": the property is read-only", 0, "", rules);
    }
    if (IsNumeric(rules.type) && rules.allowedValues.empty()) {
        // The device reads any text as a number (text that is none as 0); refuse it here.
        const std::optional<double> number = NumberFor(value, rules.type);
        if (!number) {
            const bool whole = rules.type == static_cast<int>(PropertyType::Integer);
            throw PropertyError(
                Kind::NotANumber,
                WithAllowed(what + (whole ? ": not a whole number" : ": not a number"), rules), 0,
                "", rules);
        }
        if (rules.hasLimits && (*number < rules.low || *number > rules.high)) {
            throw PropertyError(Kind::OutOfRange, WithAllowed(what + ": out of range", rules), 0,
                                "", rules);
        }
    }
    const int status = camera->WritePropertyText(name.c_str(), value.c_str());
    if (status != 0) {
        const std::string text = DeviceTextLocked(status);
        const Kind kind = status == 3 && !rules.allowedValues.empty() ? Kind::NotAllowed
                          : status == 3 && rules.hasLimits            ? Kind::OutOfRange
                                                                      : Kind::Refused;
        std::string message = what + ": " + text + " (code " + std::to_string(status) + ")";
        if (kind != Kind::Refused) message = WithAllowed(message, rules);
        throw PropertyError(kind, message, status, text, rules);
    }
    if (host.CurrentPropertyStamp()) host.SetPropertyStamp(StampNow());
}

void HostedCamera::WriteUnchecked(const std::string& name, const std::string& value) {
    std::lock_guard<std::recursive_mutex> lock(callLock);
    const int status = camera->WritePropertyText(name.c_str(), value.c_str());
    if (status != 0) {
        const std::string text = DeviceTextLocked(status);
        throw PropertyError(PropertyError::Kind::Refused,
                            "the device refused \"" + value + "\" for \"" + name + "\": " + text +
                                " (code " + std::to_string(status) + ")",
                            status, text, Rules(name));
    }
    if (host.CurrentPropertyStamp()) host.SetPropertyStamp(StampNow());
}

PropertyInfo HostedCamera::Rules(const std::string& name) {
    PropertyInfo info;
    info.name = name;
    const char* key = name.c_str();
    camera->QueryPropertyType(key, info.type);
    camera->QueryReadOnly(key, info.readOnly);
    camera->QueryHasLimits(key, info.hasLimits);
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
        if (camera->ReadPropertyText(name.c_str(), value.data()) == 0) {
            values.emplace_back(name, value.data());
        }
    }
    return values;
}

PropertyInfo HostedCamera::Describe(const std::string& name) {
    std::lock_guard<std::recursive_mutex> lock(callLock);
    PropertyInfo info = Rules(name);
    TextBuffer value{};
    info.readStatus = camera->ReadPropertyText(name.c_str(), value.data());
    info.value = info.readStatus == 0 ? std::string(value.data()) : Explain(info.readStatus);
    return info;
}

Frame HostedCamera::Snap() {
    std::lock_guard<std::recursive_mutex> lock(callLock);
    Check(camera->Snap(), "snap failed");
    Frame frame;
    const unsigned char* pixels = camera->GetImagePixels();
    frame.width = camera->ImageWidth();
    frame.height = camera->ImageHeight();
    frame.bytesPerPixel = camera->ImageBytesPerPixel();
    const std::size_t size = std::size_t{frame.width} * frame.height * frame.bytesPerPixel;
    if (!pixels && size) {
        throw HostError("snap gave no pixels for a " + std::to_string(frame.width) + "x" +
                        std::to_string(frame.height) + " image");
    }
    frame.pixels.assign(pixels, pixels + size);
    return frame;
}

}  // namespace standin
