// The camera object of the package: property reads and writes, snaps and the host's log.
#include "python/src/Camera.h"

#include <pybind11/stl.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <shared_mutex>
#include <utility>

#include "python/src/InterpreterLock.h"
#include "python/src/Interruptible.h"
#include "python/src/Pixels.h"
#include "tools/standin_host/HostError.h"
#include "tools/standin_host/Region.h"
#include "tools/standin_host/Settings.h"
#include "tools/standin_host/Wording.h"

namespace brcampy {

// Consumes `pixels` to make the array and takes only metadata from `frame`. Snap has already moved
// the frame's own pixel buffer out by then, so `frame.pixels` must not be read here.
py::tuple FrameTuple(Pixels&& pixels, const standin::Frame& frame) {
    py::dict tags;
    for (const auto& [key, value] : frame.tags) tags[py::str(key)] = py::str(value);
    // The exposure in force when the camera handed the frame over, None when unknown.
    const double exposureMs = frame.ExposureMs();
    // An undated frame keeps None, which a caller can tell from a real time of 0. A dated one
    // becomes fractional seconds: 1500 ms after the clock's epoch gives 1.5.
    py::object taken = py::none();
    if (frame.Dated()) {
        taken =
            py::float_(std::chrono::duration<double>(frame.takenDate.time_since_epoch()).count());
    }
    // Only a negative exposure (or NaN, which fails the comparison) turns into None; an exposure
    // of 0 stays 0.0.
    return py::make_tuple(
        ToArray(std::move(pixels)), frame.number, std::move(tags), frame.elapsedMs,
        exposureMs >= 0 ? py::object(py::float_(exposureMs)) : py::object(py::none()), taken);
}

namespace {

// Property values as their Python type.
py::object Typed(int type, const std::string& text) {
    // `end` shows how much of the text was a number. For an Integer, "12" is used up whole and
    // gives 12, "12ms" stops at the m, and empty text leaves `end` at the start; the last two fall
    // through to the string.
    char* end = nullptr;
    if (type == dev::Integer) {
        const long long value = std::strtoll(text.c_str(), &end, 10);
        if (end != text.c_str() && *end == '\0') return py::int_(value);
    } else if (type == dev::Float) {
        if (const std::optional<double> value = standin::ParseNumber(text)) {
            return py::float_(*value);
        }
    }
    // Text that does not parse as its declared type is handed on unchanged instead of raising, so
    // a read still shows what the camera reported.
    return py::str(text);
}

// A refused read or write as the Python layer raises it: KeyError for an unknown name,
// ValueError for a value the property does not take, the device's code and text with both.
[[noreturn]] void RaiseRefusal(const standin::PropertyError& error) {
    using Kind = standin::PropertyError::Kind;
    // Every case throws except Refused, which leaves the switch and is sorted by its device code
    // below. A new kind without a case of its own would be treated as Refused.
    switch (error.Which()) {
        case Kind::UnknownName:
            throw Failure(Failure::Kind::UnknownProperty, error.what(), error.Code(),
                          error.DeviceText());
        case Kind::ReadOnly:
            // This refusal carries a fixed text and code 0 in place of the device's own.
            throw Failure(Failure::Kind::ReadOnly, error.what(), 0, "the property is read-only");
        case Kind::NotANumber:
        case Kind::OutOfRange:
        case Kind::NotAllowed:
            throw Failure(Failure::Kind::InvalidValue, error.what(), error.Code(),
                          error.DeviceText());
        case Kind::Refused:
            break;
    }
    // A plain refusal counts as a bad value only when the device's code is kInvalidPropertyValue;
    // any other code is reported as a device failure.
    throw Failure(
        error.Code() == kInvalidPropertyValue ? Failure::Kind::InvalidValue : Failure::Kind::Device,
        error.what(), error.Code(), error.DeviceText());
}

// With the session's lifetime held.
std::string ReadText(Session& session, const std::string& name, int& type) {
    standin::HostedCamera& camera = session.Camera();
    // `type` is filled in before the read, so the caller gets the type and the text from one hold
    // of the lifetime.
    type = camera.TypeOf(name);
    try {
        return camera.Read(name);
    } catch (const standin::PropertyError& error) {
        RaiseRefusal(error);
    }
}

// `work` with the session's lifetime held and without the interpreter lock, on this thread:
// for calls that return at once.
template <typename Work>
auto WithCamera(const std::shared_ptr<Session>& session, Work work) {
    // The interpreter lock goes first, so that waiting for the lifetime does not stall the other
    // Python threads. `work` therefore must not touch Python objects. The hold is shared, so calls
    // can overlap, while an exclusive holder waits for them. `auto` returns a value, so nothing
    // handed back refers into the session after the hold ends.
    return WithoutLock([&] {
        std::shared_lock<std::shared_mutex> alive(session->lifetime);
        return work(*session);
    });
}

// The same on a thread of its own, for calls that wait (see Interruptible.h): Ctrl-C answers
// at once, and the call keeps the session alive until it ends. Starting the thread costs a
// scheduling delay, so only calls that take long anyway run this way.
template <typename Work>
auto WithCameraInterruptibly(const std::shared_ptr<Session>& session, Work work) {
    // The session and `work` are moved or copied into the closure because the caller may already
    // have left on Ctrl-C. For the same reason `work` must not capture references to the caller's
    // locals, which WithCamera's callbacks may do.
    return Interruptibly([session, work = std::move(work)]() mutable {
        std::shared_lock<std::shared_mutex> alive(session->lifetime);
        return work(*session);
    });
}

}  // namespace

Camera::Camera(const std::string& modulePath, const std::string& model, const std::string& label)
    : session(WithoutLock([&] { return std::make_shared<Session>(modulePath, model, label); })) {}

void Camera::Close() {
    // Takes no hold on the lifetime here, unlike the calls through WithCamera: a shared hold kept
    // by this thread would block an exclusive one asked for inside Session::Close.
    WithoutLock([&] { session->Close(); });
}

bool Camera::Closed() {
    // Looks at the pointer itself, because Session::Camera() throws once the camera is closed.
    return WithCamera(session, [](Session& held) { return !held.camera; });
}

std::string Camera::Label() {
    return WithCamera(session, [](Session& held) { return held.Camera().Label(); });
}

std::vector<std::string> Camera::Names() {
    return WithCamera(session, [](Session& held) { return held.Camera().PropertyNames(); });
}

bool Camera::Has(const std::string& name) {
    return WithCamera(session, [&name](Session& held) { return held.Camera().HasProperty(name); });
}

py::object Camera::Read(const std::string& name) {
    const auto [type, text] = WithCamera(session, [name](Session& held) {
        int type = 0;
        std::string text = ReadText(held, name, type);
        return std::make_pair(type, std::move(text));
    });
    // Converted only here, with the interpreter lock held again, since Typed creates Python
    // objects.
    return Typed(type, text);
}

void Camera::Write(const std::string& name, const std::string& value) {
    WithCamera(session, [&](Session& held) {
        try {
            // Checked before it is sent: a number property refuses text that is not a number.
            held.Camera().Write(name, value);
        } catch (const standin::PropertyError& error) {
            RaiseRefusal(error);
        }
    });
}

py::tuple Camera::Describe(const std::string& name) {
    // Plain C++ values carry the result out of the callback; the Python tuple can be built only
    // once the interpreter lock is back.
    struct Described {
        int type = 0;
        std::string text;
        standin::PropertyInfo info;
    };
    const Described described = WithCamera(session, [name](Session& held) {
        Described result;
        // The value and its description are read under one hold, so the camera cannot be closed
        // between the two by a holder of the exclusive lock.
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

py::tuple Camera::Snap() {
    // A snap waits its snap delay and the readout.
    struct Snapped {
        standin::Frame frame;
        Pixels pixels;
    };
    // The callback captures nothing, as a call left behind by Ctrl-C requires, and returns its
    // frame by value.
    Snapped snapped = WithCameraInterruptibly(session, [](Session& held) {
        Snapped result;
        try {
            result.frame = held.Camera().Snap();
        } catch (const standin::HostError& error) {
            Rethrow(error);
        }
        // Converted on the snap's own thread, without the interpreter lock. Only the pixel buffer
        // is moved out; the frame keeps its size, number and tags for FrameTuple.
        result.pixels = ToPixels(std::move(result.frame.pixels), result.frame.width,
                                 result.frame.height, result.frame.bytesPerPixel);
        return result;
    });
    return FrameTuple(std::move(snapped.pixels), snapped.frame);
}

py::tuple Camera::Region() {
    const standin::Region region = WithCamera(session, [](Session& held) {
        try {
            return held.Camera().ReadRegion();
        } catch (const standin::HostError& error) {
            Rethrow(error);
        }
    });
    return py::make_tuple(region.x, region.y, region.width, region.height);
}

void Camera::SetRegion(unsigned x, unsigned y, unsigned width, unsigned height) {
    WithCamera(session, [region = standin::Region{x, y, width, height}](Session& held) {
        try {
            held.Camera().SetRegion(region);
        } catch (const standin::HostError& error) {
            Rethrow(error);
        }
    });
}

std::vector<std::pair<std::string, std::string>> Camera::RecordedProperties() {
    return WithCamera(session, [](Session& held) { return held.Camera().RecordedProperties(); });
}

void Camera::ResetRegion() {
    WithCamera(session, [](Session& held) {
        try {
            held.Camera().ResetRegion();
        } catch (const standin::HostError& error) {
            Rethrow(error);
        }
    });
}

std::vector<std::string> Camera::LogLines() {
    // Asks the host and not the camera, so it needs neither an open camera nor the lifetime.
    return WithoutLock([&] { return session->host.LogLines(); });
}

std::string Camera::SettingsJson() {
    return WithCamera(session, [](Session& held) {
        try {
            // The `standin::` prefix is needed: the bare name would find this class's own
            // SettingsJson. Capture and formatting share one hold of the lifetime.
            return standin::SettingsJson(standin::CaptureSettings(held.Camera()));
        } catch (const standin::HostError& error) {
            Rethrow(error);
        }
    });
}

std::vector<std::string> Camera::ApplySettings(const std::string& json, const std::string& source) {
    // Carries a refusal out of the callback as a C++ copy, because the Python exception it becomes
    // cannot be built without the interpreter lock.
    std::optional<standin::SettingsError> refused;
    const std::vector<std::string> notes = WithCamera(session, [&](Session& held) {
        try {
            const standin::SettingsDocument document = standin::ParseSettingsJson(json, source);
            return standin::ApplySettings(held.Camera(), document).Notes(document);
        } catch (const standin::SettingsError& error) {
            refused = error;
            // A placeholder of the same type as the notes, which the callback's deduced return
            // type requires. It is never returned to Python, since `refused` is set.
            return std::vector<std::string>();
        } catch (const standin::HostError& error) {
            // Code 0 means no device code came with the error, so it is raised as a ValueError;
            // py::value_error holds only text and can be thrown without the interpreter lock.
            if (error.Code() == 0) throw py::value_error(error.what());
            Rethrow(error);
        }
    });
    if (!refused) return notes;
    py::list refusals;
    for (const standin::SettingsRefusal& refusal : refused->Refusals()) {
        py::dict item;
        item["name"] = refusal.name;
        item["value"] = refusal.value;
        item["message"] = refusal.message;
        // Code 0 and an empty device text both become None, so Python can tell a refusal without
        // device details from one that has them.
        item["code"] =
            refusal.code != 0 ? py::object(py::int_(refusal.code)) : py::object(py::none());
        item["text"] = refusal.deviceText.empty() ? py::object(py::none())
                                                  : py::object(py::str(refusal.deviceText));
        refusals.append(item);
    }
    // The exception class is written in Python, so it is looked up by import and called with the
    // message, the refusals and the values not restored.
    py::object type = py::module_::import("brcam._errors").attr("SettingsError");
    py::object error = type(refused->what(), refusals, py::cast(refused->NotRestored()));
    // The instance has to be Python's current error first: error_already_set picks up that error
    // when constructed and hands it back at the binding.
    PyErr_SetObject(type.ptr(), error.ptr());
    throw py::error_already_set();
}

}  // namespace brcampy
