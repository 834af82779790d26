// Setting up a brcam session.
#include "tools/brcam/Session.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "tools/brcam/Platform.h"
#include "tools/brcam/Text.h"
#include "tools/standin_host/HostError.h"

#ifndef BRCAM_MODULE_FILE
#define BRCAM_MODULE_FILE "libdal_BrenloCamera.so"
#endif
#ifndef BRCAM_MODULE_INSTALL_DIR
#define BRCAM_MODULE_INSTALL_DIR "../lib"
#endif
#ifndef BRCAM_MODULE_BUILD_DIR
#define BRCAM_MODULE_BUILD_DIR "."
#endif

namespace brcam {

namespace {

// The simulator reads its camera model from this variable when the driver is loaded.
constexpr const char* kModelVariable = "BRCAMD_MODEL";

std::string ResolveModulePath(const std::string& requested) {
    if (!requested.empty()) {
        return requested;
    }
    const std::vector<std::string> candidates = DefaultModuleCandidates();
    for (const std::string& candidate : candidates) {
        if (FileExists(candidate)) {
            return candidate;
        }
    }
    std::string looked;
    for (const std::string& candidate : candidates) {
        looked += "\n  " + candidate;
    }
    throw standin::HostError("no camera module found beside brcam; looked at:" + looked +
                             "\nbuild it, or name one with --module PATH");
}

std::string FirstCamera(const standin::Module& module) {
    for (const standin::CatalogueEntry& entry : module.Catalogue()) {
        if (entry.type == kCameraDeviceType) {
            return entry.name;
        }
    }
    throw standin::HostError("module " + module.Path() + " offers no camera");
}

void RequireProperty(standin::HostedCamera& camera, const std::string& name) {
    if (camera.Device().PropertyExists(name.c_str())) return;
    const std::string closest = ClosestName(name, camera.PropertyNames());
    throw standin::HostError(
        "no property \"" + name + "\"" +
        (closest.empty() ? "; brcam props lists them" : "; did you mean \"" + closest + "\"?"));
}

// What the camera allows for a property when `value` lies outside it, or "".
std::string AllowedUnlessWithin(const standin::PropertyInfo& info, const std::string& value) {
    if (!info.allowedValues.empty()) {
        const auto& allowed = info.allowedValues;
        if (std::find(allowed.begin(), allowed.end(), value) != allowed.end()) return "";
        return "allowed values: " + Join(allowed);
    }
    if (info.hasLimits) {
        char* end = nullptr;
        const double number = std::strtod(value.c_str(), &end);
        const bool isNumber = !value.empty() && *end == '\0' && std::isfinite(number);
        if (isNumber && number >= info.low && number <= info.high) return "";
        return "allowed range: " + Number(info.low) + " .. " + Number(info.high);
    }
    return "";
}

}  // namespace

std::string ReadProperty(standin::HostedCamera& camera, const std::string& name) {
    RequireProperty(camera, name);
    return camera.Read(name);
}

void WriteProperty(standin::HostedCamera& camera, const std::string& name,
                   const std::string& value) {
    RequireProperty(camera, name);
    try {
        camera.Write(name, value);
    } catch (const standin::HostError& e) {
        const std::string allowed = AllowedUnlessWithin(camera.Describe(name), value);
        if (allowed.empty()) throw;
        throw standin::HostError(std::string(e.what()) + "; " + allowed);
    }
}

void ApplySetting(standin::HostedCamera& camera, const std::string& setting) {
    const std::size_t equals = setting.find('=');
    if (equals == std::string::npos || equals == 0) {
        throw standin::HostError("--set needs NAME=VALUE, not \"" + setting + "\"");
    }
    WriteProperty(camera, setting.substr(0, equals), setting.substr(equals + 1));
}

std::vector<std::string> DefaultModuleCandidates() {
    const std::string here = ExecutableDirectory();
    const std::string file = BRCAM_MODULE_FILE;
    std::vector<std::string> candidates;
    for (const std::string& folder : {std::string("."), std::string(BRCAM_MODULE_INSTALL_DIR),
                                      std::string(BRCAM_MODULE_BUILD_DIR)}) {
        const std::filesystem::path path = std::filesystem::path(here) / folder / file;
        candidates.push_back(path.lexically_normal().string());
    }
    return candidates;
}

Session::Session(const SessionOptions& options) : options(options), host(options.queue) {
    if (!options.model.empty()) {
        SetEnvironment(kModelVariable, options.model);
    }
    module = standin::Module::Load(ResolveModulePath(options.modulePath));
    module->InitializeModuleData();
    deviceName = options.deviceName.empty() ? FirstCamera(*module) : options.deviceName;
}

standin::HostedCamera& Session::Open() {
    camera = std::make_unique<standin::HostedCamera>(*module, host, deviceName, options.label);
    for (const std::string& setting : options.settings) {
        ApplySetting(*camera, setting);
    }
    return *camera;
}

}  // namespace brcam
