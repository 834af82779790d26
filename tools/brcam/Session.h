// What every brcam command starts with: the module loaded, the camera created and the
// requested property values applied.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/standin_host/HostedCamera.h"
#include "tools/standin_host/Module.h"
#include "tools/standin_host/Settings.h"
#include "tools/standin_host/StandinHost.h"

namespace brcam {

struct SessionOptions {
    std::string modulePath;  // empty: the module built or installed beside brcam
    std::string model;       // empty: the simulator's own default
    std::string deviceName;  // empty: the first camera in the catalogue
    std::string label = "Camera";
    // A settings document or recording, applied before `settings`; empty: none.
    std::string settingsFile;
    std::vector<std::string> settings;  // NAME=VALUE, applied in this order
    standin::QueueCapacity queue;
};

// Where brcam looks for the module when no --module is given, in order.
std::vector<std::string> DefaultModuleCandidates();

// Reads a property with HostedCamera::Read. Throws PropertyError; for a name the camera does
// not have the message is "no property X; did you mean Y?", or points to brcam props.
std::string ReadProperty(standin::HostedCamera& camera, const std::string& name);
// Writes a property with HostedCamera::Write (checked before it is sent). Throws PropertyError,
// which names the allowed values or range.
void WriteProperty(standin::HostedCamera& camera, const std::string& name,
                   const std::string& value);
// Applies a NAME=VALUE setting with WriteProperty.
void ApplySetting(standin::HostedCamera& camera, const std::string& setting);

class Session {
public:
    // Loads the module only; Open() then creates the camera.
    explicit Session(const SessionOptions& options);

    standin::Module& Module() { return *module; }
    const std::string& DeviceName() const { return deviceName; }
    const std::string& Label() const { return options.label; }

    // The settings file asked for (--settings), read; none without one. Throws HostError.
    std::optional<standin::SettingsDocument> ReadSettings() const;
    // Applies the settings file's document, then the settings (--set), in order; what the file
    // could not apply as recorded goes to the notice sink. Throws HostError (a SettingsError
    // when the camera refused a value of the file). Main thread.
    void ApplySettings(standin::HostedCamera& camera,
                       const std::optional<standin::SettingsDocument>& document) const;

    // Creates and initialises the camera, applies the settings file and then the settings.
    // What the settings file could not apply as recorded goes to the notice sink. Throws
    // HostError (a SettingsError when the camera refused a value of the file).
    standin::HostedCamera& Open();
    standin::StandinHost& Host() { return host; }
    // Where remarks for the user go (brcam's standard error). Main thread.
    void SetNoticeSink(std::function<void(const std::string&)> sink) { notice = std::move(sink); }

private:
    SessionOptions options;
    std::unique_ptr<standin::Module> module;
    std::string deviceName;
    standin::StandinHost host;
    std::unique_ptr<standin::HostedCamera> camera;
    std::function<void(const std::string&)> notice;
};

}  // namespace brcam
