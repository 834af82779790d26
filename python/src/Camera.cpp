// The camera object of the package: property reads and writes, snaps and the host's log.
#include "python/src/Camera.h"

#include <pybind11/stl.h>

#include <array>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>

#include "python/src/InterpreterLock.h"
#include "python/src/Interruptible.h"
#include "python/src/Pixels.h"
#include "tools/standin_host/HostError.h"
#include "tools/standin_host/Region.h"
#include "tools/standin_host/Wording.h"

namespace brcampy {
namespace {

using TextBuffer = std::array<char, 1024>;

// Property values as their Python type: String 1, Float 2, Integer 3.
py::object Typed(int type, const std::string& text) {
    char* end = nullptr;
    if (type == 3) {
        const long long value = std::strtoll(text.c_str(), &end, 10);
        if (end != text.c_str() && *end == '\0') return py::int_(value);
    } else if (type == 2) {
        if (const std::optional<double> value = standin::ParseNumber(text)) {
            return py::float_(*value);
        }
    }
    return py::str(text);
}

std::string Code(int status) { return " (code " + std::to_string(status) + ")"; }

// The device's text for a failed call, asked once: the device may name the property involved
// only in the first text it gives after the call.
[[noreturn]] void Refused(standin::HostedCamera& camera, Failure::Kind kind,
                          const std::string& what, int status) {
    const std::string text = camera.DeviceText(status);
    throw Failure(kind, what + ": " + text + Code(status), status, text);
}

// A refused read or write as the Python layer raises it: KeyError for an unknown name,
// ValueError for a value the property does not take, the device's code and text with both.
[[noreturn]] void RaiseRefusal(const standin::PropertyError& error) {
    using Kind = standin::PropertyError::Kind;
    switch (error.Which()) {
        case Kind::UnknownName:
            throw Failure(Failure::Kind::UnknownProperty, error.what(), error.Code(),
                          error.DeviceText());
        case Kind::ReadOnly:
            throw Failure(Failure::Kind::ReadOnly, error.what(), 0, "the property is read-only");
        case Kind::NotANumber:
        case Kind::OutOfRange:
        case Kind::NotAllowed:
            throw Failure(Failure::Kind::InvalidValue, error.what(), error.Code(),
                          error.DeviceText());
        case Kind::Refused:
            break;
    }
    throw Failure(error.Code() == 3 ? Failure::Kind::InvalidValue : Failure::Kind::Device,
                  error.what(), error.Code(), error.DeviceText());
}

// With the session's mutex held.
std::string ReadText(Session& session, const std::string& name, int& type) {
    standin::HostedCamera& camera = session.Camera();
    camera.Device().QueryPropertyType(name.c_str(), type);
    try {
        return camera.Read(name);
    } catch (const standin::PropertyError& error) {
        RaiseRefusal(error);
    }
}

// Takes the session's mutex.
void WriteText(Session& session, const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> lock(session.mutex);
    try {
        // Checked before it is sent: a number property refuses text that is not a number.
        session.Camera().Write(name, value);
    } catch (const standin::PropertyError& error) {
        RaiseRefusal(error);
    }
}

// `work` with the session's mutex held and without the interpreter lock, on this thread: for
// calls that return at once.
template <typename Work>
auto WithCamera(const std::shared_ptr<Session>& session, Work work) {
    return WithoutLock([&] {
        std::lock_guard<std::mutex> lock(session->mutex);
        return work(*session);
    });
}

// The same on a thread of its own, for calls that wait (see Interruptible.h): Ctrl-C answers
// at once, and the call keeps the session alive until it ends. Starting the thread costs a
// scheduling delay, so only calls that take long anyway run this way.
template <typename Work>
auto WithCameraInterruptibly(const std::shared_ptr<Session>& session, Work work) {
    return Interruptibly([session, work = std::move(work)]() mutable {
        std::lock_guard<std::mutex> lock(session->mutex);
        return work(*session);
    });
}

}  // namespace

Camera::Camera(const std::string& modulePath, const std::string& model, const std::string& label)
    : session(WithoutLock([&] { return std::make_shared<Session>(modulePath, model, label); })) {}

void Camera::Close() {
    WithoutLock([&] { session->Close(); });
}

bool Camera::Closed() {
    return WithoutLock([&] {
        std::lock_guard<std::mutex> lock(session->mutex);
        return !session->camera;
    });
}

std::string Camera::Label() {
    std::lock_guard<std::mutex> lock(session->mutex);
    return session->Camera().Label();
}

std::vector<std::string> Camera::Names() {
    return WithoutLock([&] {
        std::lock_guard<std::mutex> lock(session->mutex);
        return session->Camera().PropertyNames();
    });
}

bool Camera::Has(const std::string& name) {
    return WithoutLock([&] {
        std::lock_guard<std::mutex> lock(session->mutex);
        return session->Camera().Device().PropertyExists(name.c_str());
    });
}

py::object Camera::Read(const std::string& name) {
    const auto [type, text] = WithCamera(session, [name](Session& held) {
        int type = 0;
        std::string text = ReadText(held, name, type);
        return std::make_pair(type, std::move(text));
    });
    return Typed(type, text);
}

void Camera::Write(const std::string& name, const std::string& value) {
    WithoutLock([&] { WriteText(*session, name, value); });
}

py::tuple Camera::Describe(const std::string& name) {
    struct Described {
        int type = 0;
        std::string text;
        standin::PropertyInfo info;
    };
    const Described described = WithCamera(session, [name](Session& held) {
        Described result;
        result.text = ReadText(held, name, result.type);
        result.info = held.Camera().Describe(name);
        return result;
    });
    const int type = described.type;
    const std::string& text = described.text;
    const standin::PropertyInfo& info = described.info;
    py::object limits = py::none();
    if (info.hasLimits) limits = py::make_tuple(info.low, info.high);
    return py::make_tuple(type, Typed(type, text), info.readOnly, limits,
                          py::cast(info.allowedValues));
}

py::array Camera::Snap() {
    // A snap waits its snap delay and the readout.
    Pixels pixels = WithCameraInterruptibly(session, [](Session& held) {
        Pixels pixels;
        standin::HostedCamera& camera = held.Camera();
        dev::Camera& device = camera.Device();
        const int status = device.Snap();
        if (status != 0) Refused(camera, Failure::Kind::Device, "snap failed", status);
        const unsigned char* raw = device.GetImagePixels();
        const unsigned width = device.ImageWidth();
        const unsigned height = device.ImageHeight();
        const unsigned bytesPerPixel = device.ImageBytesPerPixel();
        const std::size_t count = std::size_t{width} * height;
        if (!raw && count) throw Failure(Failure::Kind::Device, "snap gave no pixels");
        pixels.width = width;
        pixels.height = height;
        if (bytesPerPixel == 4) {
            pixels.bytes = BgraToRgb(raw, count);
            pixels.channels = 3;
        } else {
            pixels =
                ToPixels(Bytes(raw, raw + count * bytesPerPixel), width, height, bytesPerPixel);
        }
        return pixels;
    });
    return ToArray(std::move(pixels));
}

py::tuple Camera::Region() {
    const standin::Region region = WithCamera(session, [](Session& held) {
        try {
            return standin::ReadRegion(held.Camera());
        } catch (const standin::HostError& error) {
            Rethrow(error);
        }
    });
    return py::make_tuple(region.x, region.y, region.width, region.height);
}

void Camera::SetRegion(unsigned x, unsigned y, unsigned width, unsigned height) {
    WithCamera(session, [region = standin::Region{x, y, width, height}](Session& held) {
        try {
            standin::SetRegion(held.Camera(), region);
        } catch (const standin::HostError& error) {
            Rethrow(error);
        }
    });
}

std::vector<std::pair<std::string, std::string>> Camera::RecordedProperties() {
    return WithCamera(session,
                      [](Session& held) { return standin::PropertiesAndRegion(held.Camera()); });
}

void Camera::ResetRegion() {
    WithCamera(session, [](Session& held) {
        try {
            standin::ResetRegion(held.Camera());
        } catch (const standin::HostError& error) {
            Rethrow(error);
        }
    });
}

std::vector<std::string> Camera::LogLines() {
    return WithoutLock([&] { return session->host.LogLines(); });
}

}  // namespace brcampy
