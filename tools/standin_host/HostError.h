// The error the stand-in host raises when a module, a device or an acquisition lets it down.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace standin {

class HostError : public std::runtime_error {
public:
    explicit HostError(const std::string& message) : std::runtime_error(message) {}
    // A device refused: `code` is its status and `deviceText` its own text for that status.
    HostError(const std::string& message, int code, std::string deviceText)
        : std::runtime_error(message), code(code), deviceText(std::move(deviceText)) {}

    // The device's status code; 0 when the host itself failed (module, queue, timing).
    int Code() const { return code; }
    const std::string& DeviceText() const { return deviceText; }

private:
    int code = 0;
    std::string deviceText;
};

}  // namespace standin
