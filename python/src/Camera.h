// The camera object the package's Python layer wraps: one camera of the stand-in host, its
// properties and snaps. Every call takes the session's mutex; the blocking ones release the
// interpreter lock first, so other Python threads and Ctrl-C keep working.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <vector>

#include "python/src/Session.h"

namespace brcampy {

namespace py = pybind11;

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
    // With the session's mutex held.
    void WriteText(const std::string& name, const std::string& value);

    // (type code, typed value, read-only, (low, high) or None, allowed values)
    py::tuple Describe(const std::string& name);

    py::array Snap();

    std::vector<std::string> LogLines();

    const std::shared_ptr<Session>& Shared() const { return session; }

private:
    // With the session's mutex held.
    std::string ReadText(const std::string& name, int& type);

    std::shared_ptr<Session> session;
};

}  // namespace brcampy
