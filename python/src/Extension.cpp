// The compiled half of the brcam package: a camera driven through the stand-in host, frames as
// numpy arrays. The pure-Python layer in brcam/ wraps these objects; every blocking call here
// releases the interpreter lock, so other Python threads and Ctrl-C keep working.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "python/src/Session.h"
#include "tools/standin_host/HostError.h"
#include "tools/standin_host/LiveAcquisition.h"

#include "tools/imagefiles/ImageWriter.h"

namespace py = pybind11;

namespace brcampy {
namespace {

using Bytes = std::vector<std::uint8_t>;
using TextBuffer = std::array<char, 1024>;

// Releases the interpreter lock for a scope, like py::gil_scoped_release, but takes it back
// in a destructor that may throw: at interpreter exit a daemon thread that takes the lock back
// is ended by a forced unwind, which a non-throwing destructor would turn into std::terminate.
class Unlocked {
public:
    Unlocked() : state(PyEval_SaveThread()) {}
    ~Unlocked() noexcept(false) { PyEval_RestoreThread(state); }
    Unlocked(const Unlocked&) = delete;
    Unlocked& operator=(const Unlocked&) = delete;

private:
    PyThreadState* state;
};

// Runs `work` without the interpreter lock. An exception it throws is held until the lock is
// back, so that the lock is never retaken while an exception unwinds (which, for a daemon
// thread at exit, would also end in std::terminate).
template <typename Work>
auto WithoutLock(Work&& work) -> decltype(work()) {
    using Result = decltype(work());
    std::exception_ptr failure;
    if constexpr (std::is_void_v<Result>) {
        {
            Unlocked unlocked;
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
        }
        if (failure) std::rethrow_exception(failure);
    } else {
        std::optional<Result> result;
        {
            Unlocked unlocked;
            try {
                result.emplace(work());
            } catch (...) {
                failure = std::current_exception();
            }
        }
        if (failure) std::rethrow_exception(failure);
        return std::move(*result);
    }
}

// How often a wait for a live frame looks for Ctrl-C.
constexpr std::chrono::milliseconds kSignalPoll{50};

// Pixel bytes for an array: a vector moved in from the host's queue (live frames, never
// copied), or a block made here and filled without being cleared first (snaps).
struct Buffer {
    Bytes moved;
    std::unique_ptr<std::uint8_t[]> made;
    std::uint8_t* Data() { return made ? made.get() : moved.data(); }
};

void BgraToRgbBytewise(const std::uint8_t* bgra, std::uint8_t* rgb, std::size_t pixelCount) {
    for (std::size_t i = 0; i < pixelCount; ++i, bgra += 4, rgb += 3) {
        const std::uint8_t blue = bgra[0], green = bgra[1], red = bgra[2];
        rgb[0] = red;
        rgb[1] = green;
        rgb[2] = blue;
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
// Four pixels per byte shuffle. Each store writes 16 bytes of which the first 12 are wanted;
// the loop stops early enough that the extra 4 land inside the output.
__attribute__((target("ssse3"))) void BgraToRgbShuffled(const std::uint8_t* bgra, std::uint8_t* rgb,
                                                        std::size_t pixelCount) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    std::size_t i = 0;
    for (; i + 6 <= pixelCount; i += 4, bgra += 16, rgb += 12) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgra));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rgb), _mm_shuffle_epi8(pixels, order));
    }
    BgraToRgbBytewise(bgra, rgb, pixelCount - i);
}
#endif

// Both converters may run in place (rgb == bgra): pixel k is read from byte 4k before anything
// is written at or beyond it, since every write of pixel k lands below 4k + 16, where the
// next, not yet read, pixels start.

// Colour pixels arrive as blue, green, red, unused; Python gets red, green, blue. This runs
// on every live colour frame, so it uses the processor's byte shuffle where there is one.
void ConvertBgraToRgb(const std::uint8_t* bgra, std::uint8_t* rgb, std::size_t pixelCount) {
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool shuffle = __builtin_cpu_supports("ssse3");
    if (shuffle) {
        BgraToRgbShuffled(bgra, rgb, pixelCount);
        return;
    }
#endif
    BgraToRgbBytewise(bgra, rgb, pixelCount);
}

// Into a new block: for the module's image buffer, which stays the module's.
Buffer BgraToRgb(const std::uint8_t* bgra, std::size_t pixelCount) {
    Buffer buffer;
    buffer.made.reset(new std::uint8_t[pixelCount * 3]);
    ConvertBgraToRgb(bgra, buffer.made.get(), pixelCount);
    return buffer;
}

// Pixels in the layout Python sees: one byte per pixel for grey, three for colour.
struct Pixels {
    Buffer bytes;
    unsigned width = 0;
    unsigned height = 0;
    unsigned channels = 1;
};

// Runs without the interpreter lock; the pixels are moved, never copied, and colour is
// converted where it lies.
Pixels ToPixels(Bytes&& raw, unsigned width, unsigned height, unsigned bytesPerPixel) {
    Pixels pixels;
    pixels.width = width;
    pixels.height = height;
    const std::size_t count = std::size_t{width} * height;
    if (raw.size() < count * bytesPerPixel) {
        throw Failure(Failure::Kind::Device, "the camera gave " + std::to_string(raw.size()) +
                                                 " bytes for a " + std::to_string(width) + " x " +
                                                 std::to_string(height) + " image");
    }
    if (bytesPerPixel == 1) {
        raw.resize(count);
        pixels.bytes.moved = std::move(raw);
    } else if (bytesPerPixel == 4) {
        // In place: the frame is the host's copy, and its memory is already in the cache.
        ConvertBgraToRgb(raw.data(), raw.data(), count);
        raw.resize(count * 3);
        pixels.bytes.moved = std::move(raw);
        pixels.channels = 3;
    } else {
        throw Failure(Failure::Kind::Device, "the camera gave " + std::to_string(bytesPerPixel) +
                                                 " bytes per pixel; only 1 (grey) and 4 (colour) "
                                                 "are understood");
    }
    return pixels;
}

// A numpy array that owns the bytes (needs the interpreter lock).
py::array ToArray(Pixels&& pixels) {
    auto* owned = new Buffer(std::move(pixels.bytes));
    py::capsule owner(owned, [](void* bytes) { delete static_cast<Buffer*>(bytes); });
    const auto height = static_cast<py::ssize_t>(pixels.height);
    const auto width = static_cast<py::ssize_t>(pixels.width);
    if (pixels.channels == 1) {
        return py::array_t<std::uint8_t>({height, width}, {width, py::ssize_t{1}}, owned->Data(),
                                         owner);
    }
    const py::ssize_t channels = pixels.channels;
    return py::array_t<std::uint8_t>({height, width, channels},
                                     {width * channels, channels, py::ssize_t{1}}, owned->Data(),
                                     owner);
}

// Property values as their Python type: String 1, Float 2, Integer 3.
py::object Typed(int type, const std::string& text) {
    char* end = nullptr;
    if (type == 3) {
        const long long value = std::strtoll(text.c_str(), &end, 10);
        if (end != text.c_str() && *end == '\0') return py::int_(value);
    } else if (type == 2) {
        const double value = std::strtod(text.c_str(), &end);
        if (end != text.c_str() && *end == '\0') return py::float_(value);
    }
    return py::str(text);
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string Code(int status) { return " (code " + std::to_string(status) + ")"; }

// The device's text for a failed call, asked once: the device may name the property involved
// only in the first text it gives after the call.
[[noreturn]] void Refused(standin::HostedCamera& camera, Failure::Kind kind,
                          const std::string& what, int status) {
    const std::string text = camera.DeviceText(status);
    throw Failure(kind, what + ": " + text + Code(status), status, text);
}

class Camera {
public:
    Camera(const std::string& modulePath, const std::string& model, const std::string& label)
        : session(
              WithoutLock([&] { return std::make_shared<Session>(modulePath, model, label); })) {}

    void Close() {
        WithoutLock([&] { session->Close(); });
    }

    bool Closed() {
        return WithoutLock([&] {
            std::lock_guard<std::mutex> lock(session->mutex);
            return !session->camera;
        });
    }

    std::string DeviceName() const { return session->deviceName; }
    std::string ModulePath() const { return session->modulePath; }

    std::string Label() {
        std::lock_guard<std::mutex> lock(session->mutex);
        return session->Camera().Label();
    }

    std::vector<std::string> Names() {
        return WithoutLock([&] {
            std::lock_guard<std::mutex> lock(session->mutex);
            return session->Camera().PropertyNames();
        });
    }

    bool Has(const std::string& name) {
        return WithoutLock([&] {
            std::lock_guard<std::mutex> lock(session->mutex);
            return session->Camera().Device().PropertyExists(name.c_str());
        });
    }

    py::object Read(const std::string& name) {
        int type = 0;
        const std::string text = WithoutLock([&] {
            std::lock_guard<std::mutex> lock(session->mutex);
            return ReadText(name, type);
        });
        return Typed(type, text);
    }

    void Write(const std::string& name, const std::string& value) {
        WithoutLock([&] { WriteText(name, value); });
    }

    // With the session's mutex held.
    void WriteText(const std::string& name, const std::string& value) {
        std::lock_guard<std::mutex> lock(session->mutex);
        standin::HostedCamera& camera = session->Camera();
        dev::Camera& device = camera.Device();
        const std::string what = "cannot set " + Quoted(name) + " to " + Quoted(value);
        bool readOnly = false;
        if (device.QueryReadOnly(name.c_str(), readOnly) == 0 && readOnly) {
            // The device ignores a write to a read-only property without a word.
            throw Failure(Failure::Kind::ReadOnly, what + ": the property is read-only", 0,
                          "the property is read-only");
        }
        const int status = device.WritePropertyText(name.c_str(), value.c_str());
        if (status == 0) return;
        const std::string text = camera.DeviceText(status);
        const std::string message = what + ": " + text + Code(status);
        // 2: no such property; 3: a value the property does not take (not allowed, or beyond
        // its limits).
        const Failure::Kind kind = status == 2   ? Failure::Kind::UnknownProperty
                                   : status == 3 ? Failure::Kind::InvalidValue
                                                 : Failure::Kind::Device;
        throw Failure(kind, message, status, text);
    }

    // (type code, typed value, read-only, (low, high) or None, allowed values)
    py::tuple Describe(const std::string& name) {
        standin::PropertyInfo info;
        int type = 0;
        const std::string text = WithoutLock([&] {
            std::lock_guard<std::mutex> lock(session->mutex);
            std::string value = ReadText(name, type);
            info = session->Camera().Describe(name);
            return value;
        });
        py::object limits = py::none();
        if (info.hasLimits) limits = py::make_tuple(info.low, info.high);
        return py::make_tuple(type, Typed(type, text), info.readOnly, limits,
                              py::cast(info.allowedValues));
    }

    py::array Snap() {
        Pixels pixels;
        WithoutLock([&] {
            std::lock_guard<std::mutex> lock(session->mutex);
            standin::HostedCamera& camera = session->Camera();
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
        });
        return ToArray(std::move(pixels));
    }

    std::vector<std::string> LogLines() {
        return WithoutLock([&] { return session->host.LogLines(); });
    }

    // The C++ host's own snap (HostedCamera::Snap), timed over `count` snaps: seconds in all.
    double HostSnapSeconds(int count) {
        return WithoutLock([&] { return TimeHostSnaps(count); });
    }

    double TimeHostSnaps(int count) {
        std::lock_guard<std::mutex> lock(session->mutex);
        standin::HostedCamera& camera = session->Camera();
        const auto start = std::chrono::steady_clock::now();
        try {
            for (int i = 0; i < count; ++i) camera.Snap();
        } catch (const standin::HostError& error) {
            Rethrow(error);
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    // The C++ host's own live run (RunLive with a consumer that takes each frame and lets it
    // go): (frames per second, frames consumed, frames lost).
    py::tuple HostLive(int count, std::size_t queueFrames, std::size_t queueBytes) {
        standin::LiveSummary summary;
        WithoutLock([&] {
            std::lock_guard<std::mutex> lock(session->mutex);
            standin::HostedCamera& camera = session->Camera();
            session->host.Queue().SetCapacity({queueFrames, queueBytes});
            standin::LiveOptions options;
            options.count = count;
            try {
                summary =
                    standin::RunLive(camera, session->host, options,
                                     [](const standin::QueuedImage&, const standin::ImageTags&) {});
            } catch (const standin::HostError& error) {
                Rethrow(error);
            }
        });
        return py::make_tuple(summary.FramesPerSecond(), summary.framesConsumed,
                              summary.FramesLost());
    }

    const std::shared_ptr<Session>& Shared() const { return session; }

private:
    // With the session's mutex held.
    std::string ReadText(const std::string& name, int& type) {
        standin::HostedCamera& camera = session->Camera();
        dev::Camera& device = camera.Device();
        device.QueryPropertyType(name.c_str(), type);
        TextBuffer value{};
        const int status = device.ReadPropertyText(name.c_str(), value.data());
        if (status != 0) {
            Refused(camera, status == 2 ? Failure::Kind::UnknownProperty : Failure::Kind::Device,
                    "cannot read " + Quoted(name), status);
        }
        return value.data();
    }

    std::shared_ptr<Session> session;
};

class Live {
public:
    Live(Camera& camera, int count, double seconds, bool endOnOverflow, std::size_t queueFrames,
         std::size_t queueBytes, double stallSeconds) {
        LiveSettings settings;
        settings.count = count;
        settings.seconds = seconds;
        settings.endOnOverflow = endOnOverflow;
        settings.capacity = {queueFrames, queueBytes};
        settings.stallTimeout =
            std::chrono::milliseconds(static_cast<long long>(stallSeconds * 1000.0));
        std::shared_ptr<Session> session = camera.Shared();
        run = WithoutLock([&] { return std::make_unique<LiveRun>(std::move(session), settings); });
    }

    // The next frame as (pixels, number, tags, elapsed ms), or None at the end of the run.
    // Waits without the interpreter lock; Ctrl-C raises KeyboardInterrupt within kSignalPoll.
    py::object Next() {
        for (;;) {
            std::optional<standin::QueuedImage> image;
            Pixels pixels;
            standin::ImageTags tags;
            bool tagged = true;
            long number = -1;
            WithoutLock([&] {
                image = run->Next(kSignalPoll);
                if (image) {
                    try {
                        tags = standin::ImageTags::Parse(image->serializedTags);
                    } catch (const standin::TagParseError&) {
                        tagged = false;
                    }
                    if (const standin::ImageTag* tag = tags.Find("ImageNumber")) {
                        number = std::strtol(tag->ValueText().c_str(), nullptr, 10);
                        run->NoteNumber(number);
                    }
                    pixels = ToPixels(std::move(image->pixels), image->width, image->height,
                                      image->bytesPerPixel);
                }
            });
            if (image) {
                py::dict tagDict;
                double elapsed = -1.0;
                if (tagged) {
                    for (const standin::ImageTag& tag : tags.All()) {
                        tagDict[py::str(tag.StorageKey())] = py::str(tag.ValueText());
                    }
                    if (const standin::ImageTag* tag = tags.Find("ElapsedTime-ms")) {
                        elapsed = std::strtod(tag->ValueText().c_str(), nullptr);
                    }
                }
                return py::make_tuple(ToArray(std::move(pixels)), number, std::move(tagDict),
                                      elapsed);
            }
            if (run->Done()) return py::none();
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        }
    }

    void Stop() {
        WithoutLock([&] { run->Stop(); });
    }

    bool Done() { return run->Done(); }

    py::dict Counts() {
        const LiveCounts counts = WithoutLock([&] { return run->Counts(); });
        py::dict result;
        result["taken"] = counts.taken;
        result["consumed"] = counts.consumed;
        result["lost"] = counts.lost;
        result["queue_full_events"] = counts.queueFullEvents;
        result["missing_numbers"] = counts.missingNumbers;
        result["seconds"] = counts.seconds;
        result["stopped_early"] = counts.stoppedEarly;
        result["ended_early"] = counts.endedEarly;
        result["stalled"] = counts.stalled;
        return result;
    }

    std::vector<std::string> EndLog() { return run->EndLog(); }

private:
    std::unique_ptr<LiveRun> run;
};

// Camera layout for the writers: grey as it is, RGB back to blue, green, red, unused.
Bytes ToCameraLayout(const py::array_t<std::uint8_t, py::array::c_style>& array, unsigned& width,
                     unsigned& height, unsigned& bytesPerPixel) {
    if (array.ndim() == 2) {
        height = static_cast<unsigned>(array.shape(0));
        width = static_cast<unsigned>(array.shape(1));
        bytesPerPixel = 1;
        return Bytes(array.data(), array.data() + array.size());
    }
    if (array.ndim() == 3 && array.shape(2) == 3) {
        height = static_cast<unsigned>(array.shape(0));
        width = static_cast<unsigned>(array.shape(1));
        bytesPerPixel = 4;
        const std::size_t count = std::size_t{width} * height;
        Bytes bgra(count * 4, 0);
        const std::uint8_t* rgb = array.data();
        for (std::size_t i = 0; i < count; ++i) {
            bgra[i * 4 + 0] = rgb[i * 3 + 2];
            bgra[i * 4 + 1] = rgb[i * 3 + 1];
            bgra[i * 4 + 2] = rgb[i * 3 + 0];
        }
        return bgra;
    }
    throw py::value_error("an image is (height, width) grey or (height, width, 3) RGB, not shape " +
                          py::str(py::tuple(py::cast(std::vector<py::ssize_t>(
                                      array.shape(), array.shape() + array.ndim()))))
                              .cast<std::string>());
}

imagefiles::KeyValues ToKeyValues(const py::object& mapping) {
    imagefiles::KeyValues values;
    if (mapping.is_none()) return values;
    for (auto item : py::reinterpret_borrow<py::dict>(mapping)) {
        values.emplace_back(py::str(item.first).cast<std::string>(),
                            py::str(item.second).cast<std::string>());
    }
    return values;
}

// Writes `frames`, a list of (pixels, tags or None, elapsed ms), to one file; returns the
// number of frames written.
std::uint64_t Save(const std::string& path, const py::list& frames, const py::object& properties,
                   bool stack) {
    struct Prepared {
        Bytes bytes;
        imagefiles::ImageView view;
        imagefiles::FrameInfo info;
    };
    std::vector<Prepared> prepared;
    prepared.reserve(frames.size());
    for (auto item : frames) {
        const auto entry = py::reinterpret_borrow<py::tuple>(item);
        Prepared frame;
        unsigned width = 0, height = 0, bytesPerPixel = 0;
        frame.bytes = ToCameraLayout(
            py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>::ensure(entry[0]),
            width, height, bytesPerPixel);
        frame.view = {nullptr, width, height, bytesPerPixel};
        frame.info.tags = ToKeyValues(entry[1]);
        frame.info.elapsedMs = entry[2].cast<double>();
        prepared.push_back(std::move(frame));
    }
    imagefiles::StackInfo info;
    info.stack = stack;
    info.properties = ToKeyValues(properties);
    info.expectedFrames = prepared.size();
    std::string failure;
    std::uint64_t written = 0;
    WithoutLock([&] {
        try {
            if (!prepared.empty()) {
                imagefiles::RequireWritable(path, prepared.front().view.bytesPerPixel, stack);
            }
            std::unique_ptr<imagefiles::ImageWriter> writer = imagefiles::Open(path, info);
            for (Prepared& frame : prepared) {
                frame.view.pixels = frame.bytes.data();
                writer->Add(frame.view, frame.info);
            }
            writer->Close();
            written = writer->FramesWritten();
        } catch (const imagefiles::WriteError& error) {
            failure = error.what();
        }
    });
    if (!failure.empty()) {
        PyErr_SetString(PyExc_OSError, failure.c_str());
        throw py::error_already_set();
    }
    return written;
}

void Translate(const Failure& failure) {
    py::module_ errors = py::module_::import("brcam._errors");
    const char* name = "DeviceError";
    switch (failure.kind) {
        case Failure::Kind::InvalidValue:
            name = "InvalidValueError";
            break;
        case Failure::Kind::UnknownProperty:
            name = "UnknownPropertyError";
            break;
        case Failure::Kind::ReadOnly:
            name = "ReadOnlyError";
            break;
        case Failure::Kind::Module:
            PyErr_SetObject(errors.attr("ModuleError").ptr(), py::str(failure.what()).ptr());
            return;
        case Failure::Kind::Timeout:
            PyErr_SetString(PyExc_TimeoutError, failure.what());
            return;
        case Failure::Kind::Device:
            break;
    }
    py::object code = failure.code != 0 ? py::object(py::int_(failure.code)) : py::none();
    py::object text = failure.text.empty() ? py::none() : py::object(py::str(failure.text));
    py::object error = errors.attr(name)(failure.what(), code, text);
    PyErr_SetObject(errors.attr(name).ptr(), error.ptr());
}

}  // namespace
}  // namespace brcampy

PYBIND11_MODULE(_brcam, m) {
    using namespace brcampy;
    m.doc() =
        "Compiled core of brcam: cameras driven through the stand-in host. Use the brcam "
        "package, not this module.";

    py::register_exception_translator([](std::exception_ptr pointer) {
        try {
            if (pointer) std::rethrow_exception(pointer);
        } catch (const Failure& failure) {
            Translate(failure);
        }
    });

    py::class_<Camera>(m, "Camera", "A camera created by its module and hosted here.")
        .def(py::init<const std::string&, const std::string&, const std::string&>(),
             py::arg("module_path"), py::arg("model"), py::arg("label"))
        .def("close", &Camera::Close, "Stops a live run, shuts the device down and deletes it.")
        .def_property_readonly("closed", &Camera::Closed)
        .def_property_readonly("device_name", &Camera::DeviceName)
        .def_property_readonly("module_path", &Camera::ModulePath)
        .def_property_readonly("label", &Camera::Label)
        .def("names", &Camera::Names, "Property names in the device's order.")
        .def("has", &Camera::Has, py::arg("name"))
        .def("read", &Camera::Read, py::arg("name"), "A property's value as int, float or str.")
        .def("write", &Camera::Write, py::arg("name"), py::arg("text"),
             "Writes a property's value as text.")
        .def("describe", &Camera::Describe, py::arg("name"),
             "(type code, value, read-only, limits or None, allowed values)")
        .def("snap", &Camera::Snap, "Takes one frame.")
        .def("log_lines", &Camera::LogLines, "The host's latest log lines.")
        .def("_host_snap_seconds", &Camera::HostSnapSeconds, py::arg("count"))
        .def("_host_live", &Camera::HostLive, py::arg("count"), py::arg("queue_frames"),
             py::arg("queue_bytes"));

    py::class_<Live>(m, "Live", "A live run, frame by frame.")
        .def(py::init<Camera&, int, double, bool, std::size_t, std::size_t, double>(),
             py::arg("camera"), py::arg("count"), py::arg("seconds"), py::arg("end_on_overflow"),
             py::arg("queue_frames"), py::arg("queue_bytes"), py::arg("stall_seconds"))
        .def("next", &Live::Next, "(pixels, number, tags, elapsed ms), or None at the end.")
        .def("stop", &Live::Stop, "Stops the run; frames still queued are dropped.")
        .def_property_readonly("done", &Live::Done)
        .def("counts", &Live::Counts)
        .def("end_log", &Live::EndLog);

    m.def("save", &Save, py::arg("path"), py::arg("frames"), py::arg("properties"),
          py::arg("stack"));
    m.attr("has_save") = true;
}
