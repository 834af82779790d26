// Creating, driving and deleting a camera through the host interface.
#include "tools/standin_host/HostedCamera.h"

#include <array>
#include <chrono>
#include <cstddef>

#include "tools/standin_host/HostError.h"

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

}  // namespace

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
    : host(host), label(label), device(module.CreateDevice(deviceName)) {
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
    const int status = camera->Initialize();
    if (status != 0) {
        // The device may name the property involved only in the first text it gives.
        const std::string text = DeviceText(status);
        camera->Shutdown();
        throw HostError("device \"" + deviceName + "\" failed to initialise: " + text + " (code " +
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

std::string HostedCamera::DeviceText(int status) {
    TextBuffer text{};
    camera->ErrorTextFor(status, text.data());
    return text.data();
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
    TextBuffer value{};
    Check(camera->ReadPropertyText(name.c_str(), value.data()), "cannot read \"" + name + "\"");
    return value.data();
}

void HostedCamera::Write(const std::string& name, const std::string& value) {
    bool readOnly = false;
    if (camera->PropertyExists(name.c_str()) &&
        camera->QueryReadOnly(name.c_str(), readOnly) == 0 && readOnly) {
        // The device ignores writes to read-only properties without a word; say so.
        throw HostError("cannot set \"" + name + "\" to \"" + value +
                        "\": the property is read-only");
    }
    Check(camera->WritePropertyText(name.c_str(), value.c_str()),
          "cannot set \"" + name + "\" to \"" + value + "\"");
}

PropertyInfo HostedCamera::Describe(const std::string& name) {
    PropertyInfo info;
    info.name = name;
    const char* key = name.c_str();
    camera->QueryPropertyType(key, info.type);
    TextBuffer value{};
    info.readStatus = camera->ReadPropertyText(key, value.data());
    info.value = info.readStatus == 0 ? std::string(value.data()) : Explain(info.readStatus);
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

Frame HostedCamera::Snap() {
    Check(camera->Snap(), "snap failed");
    Frame frame;
    const unsigned char* pixels = camera->GetImagePixels();
    frame.width = camera->ImageWidth();
    frame.height = camera->ImageHeight();
    frame.bytesPerPixel = camera->ImageBytesPerPixel();
    frame.bitDepth = camera->ImageBitDepth();
    frame.components = camera->ComponentCount();
    const std::size_t size = std::size_t{frame.width} * frame.height * frame.bytesPerPixel;
    if (!pixels && size) {
        throw HostError("snap gave no pixels for a " + std::to_string(frame.width) + "x" +
                        std::to_string(frame.height) + " image");
    }
    frame.pixels.assign(pixels, pixels + size);
    return frame;
}

}  // namespace standin
