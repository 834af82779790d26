// The error the stand-in host raises when a module, a device or an acquisition lets it down.
#pragma once

#include <stdexcept>
#include <string>

namespace standin {

class HostError : public std::runtime_error {
public:
    explicit HostError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace standin
