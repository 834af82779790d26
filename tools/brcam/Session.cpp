// Setting up a brcam session.
#include "tools/brcam/Session.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>

#include "tools/brcam/Platform.h"
#include "tools/framefiles/SettingsFile.h"
#include "tools/standin_host/HostError.h"

#ifndef BRCAM_MODULE_FILE
// The build may define these three names itself; the values here are only fallbacks. Both folders
// are taken relative to the executable's folder, not the working directory.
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

// A requested path is returned without a look at the disk, so a wrong one shows up only when the
// module is loaded. Otherwise the first candidate that exists wins, and if none does the error
// lists every path tried.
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

// A name the camera does not have, and nothing close to it: the props command lists them all.
[[noreturn]] void PointToProps(const standin::PropertyError& error) {
    // Builds a new error with the same kind, code, device text and property, so that handlers
    // which inspect those fields see no difference; only the message gains the hint.
    throw standin::PropertyError(error.Which(),
                                 std::string(error.what()) + "; brcam props lists them",
                                 error.Code(), error.DeviceText(), error.Property());
}

}  // namespace

std::string ReadProperty(standin::HostedCamera& camera, const std::string& name) {
    try {
        return camera.Read(name);
    } catch (const standin::PropertyError& e) {
        // The hint is added only when there is no close name to suggest; otherwise the message
        // already has something to offer.
        if (e.Which() == standin::PropertyError::Kind::UnknownName && e.ClosestName().empty()) {
            PointToProps(e);
        }
        // A bare throw passes on the original exception object, with its type and fields intact.
        throw;
    }
}

void WriteProperty(standin::HostedCamera& camera, const std::string& name,
                   const std::string& value) {
    try {
        camera.Write(name, value);
    } catch (const standin::PropertyError& e) {
        // The same rule as in ReadProperty: an unknown name without a near match gets the hint,
        // and every other failure, such as a refused value, passes through unchanged.
        if (e.Which() == standin::PropertyError::Kind::UnknownName && e.ClosestName().empty()) {
            PointToProps(e);
        }
        throw;
    }
}

void ApplySetting(standin::HostedCamera& camera, const std::string& setting) {
    const std::size_t equals = setting.find('=');
    // Splits at the first '=', so "A=b=c" sets A to "b=c" and "A=" passes on an empty value. Text
    // without '=' or with nothing before it is refused.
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
        // Normalising works on the text alone, so it also serves for paths that do not exist:
        // "/opt/x/bin/../lib/file" becomes "/opt/x/lib/file". Symbolic links are not resolved.
        candidates.push_back(path.lexically_normal().string());
    }
    return candidates;
}

Session::Session(const SessionOptions& options) : options(options), host(options.queue) {
    if (!options.model.empty()) {
        // Must come before the module is loaded, because the variable is meant for libraries
        // loaded after it is set.
        SetEnvironment(standin::kSimulatedModelVariable, options.model);
    }
    module = standin::Module::Load(ResolveModulePath(options.modulePath));
    module->InitializeModuleData();
    // The module is asked for its first camera only when no name was given, and only after its
    // data has been initialised.
    deviceName = options.deviceName.empty() ? module->FirstCamera() : options.deviceName;
}

standin::HostedCamera& Session::Open() {
    // A file that cannot be read fails before the camera is opened.
    const std::optional<standin::SettingsDocument> document = ReadSettings();
    // The camera is built on the module and the host. Session declares it after both, so it is
    // destroyed before them. A second Open() replaces the camera, and references returned earlier
    // then dangle.
    camera = std::make_unique<standin::HostedCamera>(*module, host, deviceName, options.label);
    ApplySettings(*camera, document);
    return *camera;
}

std::optional<standin::SettingsDocument> Session::ReadSettings() const {
    if (options.settingsFile.empty()) return std::nullopt;
    return framefiles::ReadSettingsFile(options.settingsFile);
}

void Session::ApplySettings(standin::HostedCamera& opened,
                            const std::optional<standin::SettingsDocument>& document) const {
    // The file goes first, so a --set for the same property overrides the file's value. Notes are
    // dropped when no sink has been set.
    if (document) {
        const standin::SettingsOutcome outcome = standin::ApplySettings(opened, *document);
        for (const std::string& note : outcome.Notes(*document)) {
            if (notice) notice(options.settingsFile + ": " + note);
        }
    }
    // The first setting that fails ends the loop by exception; those before it have already been
    // applied to the camera.
    for (const std::string& setting : options.settings) {
        ApplySetting(opened, setting);
    }
}

}  // namespace brcam
