// The camera object the package's Python layer wraps: one camera of the stand-in host, its
// properties and snaps. Every call holds the session's lifetime and releases the interpreter
// lock, so other Python threads keep working; a snap runs interruptibly (Interruptible.h), so
// Ctrl-C answers at once.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "python/src/Pixels.h"
#include "python/src/Session.h"

namespace brcampy {

namespace py = pybind11;

// A frame as the Python layer takes it: (pixels, number, tags, elapsed ms, exposure ms or None,
// taken: epoch seconds or None). Needs the interpreter lock.
py::tuple FrameTuple(Pixels&& pixels, const standin::Frame& frame);

class Camera {
public:
    Camera(const std::string& modulePath, const std::string& model, const std::string& label);

    void Close();
    bool Closed();

    std::string DeviceName() const { return session->deviceName; }
    std::string ModulePath() const { return session->modulePath; }

    std::string Label();
    std::vector<std::string> Names();
    bool Has(const std::string& name);
    py::object Read(const std::string& name);
    void Write(const std::string& name, const std::string& value);

    // (type code, typed value, read-only, (low, high) or None, allowed values)
    py::tuple Describe(const std::string& name);

    // One frame, as FrameTuple gives it.
    py::tuple Snap();

    // The region read out now as (x, y, width, height); setting one, and back to the whole
    // sensor. Refusals raise DeviceError with the device's text and code.
    py::tuple Region();
    void SetRegion(unsigned x, unsigned y, unsigned width, unsigned height);
    void ResetRegion();
    // Every property's value as text and the region last, as image files record them.
    std::vector<std::pair<std::string, std::string>> RecordedProperties();

    std::vector<std::string> LogLines();

    // The camera's settings document as JSON text.
    std::string SettingsJson();
    // Applies a settings document given as JSON text (`source` names it in messages) and
    // returns what it could not apply as recorded, one line per remark. A refused value raises
    // brcam.SettingsError with every refusal, the camera put back as it was.
    std::vector<std::string> ApplySettings(const std::string& json, const std::string& source);

    const std::shared_ptr<Session>& Shared() const { return session; }

private:
    std::shared_ptr<Session> session;
};

}  // namespace brcampy
