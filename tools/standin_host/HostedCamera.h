// A camera as the host keeps it: created by its module, labelled, attached and initialised.
#pragma once

#include <string>
#include <vector>

#include "host/Device.h"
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

// One image as the host copied it out of the camera.
struct Frame {
    std::vector<unsigned char> pixels;
    unsigned width = 0;
    unsigned height = 0;
    unsigned bytesPerPixel = 0;
    unsigned bitDepth = 0;
    unsigned components = 0;
};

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

    // The device's text for a status code, followed by the code: "text (code N)".
    std::string Explain(int status);
    // The device's own text for a status code.
    std::string DeviceText(int status);

    std::vector<std::string> PropertyNames();
    // Reads a property; throws HostError with the device's text when the read fails.
    std::string Read(const std::string& name);
    // Writes a property; throws HostError with the device's text and code when refused.
    void Write(const std::string& name, const std::string& value);
    PropertyInfo Describe(const std::string& name);

    // Takes one frame with Snap and copies it out; throws HostError when the snap fails.
    Frame Snap();

    // Throws HostError with the device's code and text when the device refuses.
    void Check(int status, const std::string& what);

private:
    StandinHost& host;
    std::string label;
    DevicePtr device;
    dev::Camera* camera = nullptr;
};

}  // namespace standin
