// The compiled half of the brcam package: a camera driven through the stand-in host, frames as
// numpy arrays. The pure-Python layer in brcam/ wraps these objects; every blocking call
// releases the interpreter lock, so other Python threads and Ctrl-C keep working. This file
// holds the bindings and the translation of failures into the package's exceptions; the
// objects bound live in Camera, LiveIterator, Save, Check and BenchmarkHooks.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <exception>
#include <string>

#include "host/HostProtocol.h"
#include "python/src/BenchmarkHooks.h"
#include "python/src/Camera.h"
#include "python/src/Check.h"
#include "python/src/LiveIterator.h"
#include "python/src/Save.h"
#include "python/src/Session.h"
#include "python/src/TimelapseIterator.h"
#include "tools/framefiles/SettingsFile.h"

namespace py = pybind11;

namespace brcampy {
namespace {

// Control enters at PyInit__brcam, which refuses a sub-interpreter, creates the module object and
// hands it to DefineModule to fill. DefineModule registers the exception translator first; from
// then on a Failure thrown out of a bound call ends in Translate, which chooses a Python exception
// by the failure's kind and sets it as the pending error. The code here runs with the interpreter
// lock held, which Translate needs because it imports, builds and sets Python objects. Code 0 and
// an empty text in a Failure mean that the device gave none.
void Translate(const Failure& failure) {
    // Imported when a failure is translated, not when this module loads, so loading it does not
    // depend on brcam._errors being ready.
    py::module_ errors = py::module_::import("brcam._errors");
    // The starting value serves Kind::Device, whose case only breaks, and would serve a kind that
    // no case names.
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
            // Python makes the instance from this one string, so ModuleError gets the message
            // without a code or text. The return skips the three-argument construction below.
            PyErr_SetObject(errors.attr("ModuleError").ptr(), py::str(failure.what()).ptr());
            return;
        case Failure::Kind::Timeout:
            // A timeout is raised as Python's built-in class, so callers can catch it without
            // knowing the package's own exceptions.
            PyErr_SetString(PyExc_TimeoutError, failure.what());
            return;
        case Failure::Kind::Device:
            break;
    }
    // A code of 14 with an empty text gives the arguments (message, 14, None); code 0 becomes None
    // as well, so Python code can tell "no code" from a number.
    py::object code = failure.code != 0 ? py::object(py::int_(failure.code)) : py::none();
    py::object text = failure.text.empty() ? py::none() : py::object(py::str(failure.text));
    // The chosen class must take message, code and text by position, in this order. If the call
    // itself raises, pybind11 throws and that error takes the place of the failure.
    py::object error = errors.attr(name)(failure.what(), code, text);
    PyErr_SetObject(errors.attr(name).ptr(), error.ptr());
}

// Python keeps a pointer to this definition for as long as the module exists, so it needs static
// storage and cannot be a local of the entry point.
py::module_::module_def moduleDefinition;

}  // namespace

// Adds the bindings to `m`: the body of the entry point.
void DefineModule(py::module_& m);

}  // namespace brcampy

// The module's entry point, as PYBIND11_MODULE would write it, with one check first: in a
// sub-interpreter (mod_wsgi, a test runner's isolation) pybind11's state belongs to the main
// interpreter, and taking its interpreter lock from there waits for ever; so the import is
// refused with an ImportError before anything of pybind11 is touched.
extern "C" PYBIND11_EXPORT PyObject* PyInit__brcam() {
    if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
        PyErr_SetString(PyExc_ImportError,
                        "brcam works in the main interpreter only, not in a sub-interpreter");
        // A null return with an error set is how an init function tells Python that the import
        // failed.
        return nullptr;
    }
    // This macro returns null with an ImportError when the running Python's major and minor
    // version differ from those compiled against. The next one sets up pybind11's shared state,
    // which creating the module and binding classes rely on.
    PYBIND11_CHECK_PYTHON_VERSION
    PYBIND11_ENSURE_INTERNALS_READY
    auto m = py::module_::create_extension_module("_brcam", nullptr, &brcampy::moduleDefinition);
    // A C++ exception must not leave this extern "C" function into the interpreter. The handlers
    // after the block turn Python errors and standard exceptions into an ImportError and return
    // null.
    try {
        brcampy::DefineModule(m);
        return m.ptr();
    }
    PYBIND11_CATCH_INIT_EXCEPTIONS
}

void brcampy::DefineModule(py::module_& m) {
    m.doc() =
        "Compiled core of brcam: cameras driven through the stand-in host. Use the brcam "
        "package, not this module.";

    // The lambda captures nothing because pybind11 stores translators as plain function pointers.
    // Translators registered later are tried first, so this one sees an exception before
    // pybind11's built-in ones.
    py::register_exception_translator([](std::exception_ptr pointer) {
        try {
            // Rethrowing is the way to learn the type behind the pointer. Whatever is not a
            // Failure leaves the lambda, and pybind11 offers it to the next translator, so
            // standard exceptions keep their usual Python classes.
            if (pointer) std::rethrow_exception(pointer);
        } catch (const Failure& failure) {
            Translate(failure);
        }
    });

    // Bound before Live and Timelapse, whose constructors take a Camera, so that their generated
    // signatures show the Python name and not the C++ one.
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
        .def("region", &Camera::Region, "(x, y, width, height) read out now.")
        .def("set_region", &Camera::SetRegion, py::arg("x"), py::arg("y"), py::arg("width"),
             py::arg("height"))
        .def("reset_region", &Camera::ResetRegion, "Back to the whole sensor.")
        .def("recorded_properties", &Camera::RecordedProperties,
             "(name, text) of every property, and the region, as files record them.")
        .def("log_lines", &Camera::LogLines, "The host's latest log lines.")
        .def("settings", &Camera::SettingsJson, "The camera's settings document as JSON text.")
        .def("apply_settings", &Camera::ApplySettings, py::arg("json"), py::arg("source"),
             "Applies a settings document (JSON text); returns the remarks.")
        .def("_host_snap_seconds", &HostSnapSeconds, py::arg("count"))
        .def("_host_live", &HostLive, py::arg("count"), py::arg("queue_frames"),
             py::arg("queue_bytes"));

    // The iterator takes a share of the camera's session when it is made, so the session outlives
    // the Python Camera object without a keep_alive here. The end comes as None from next, not as
    // StopIteration, so the caller has to test for it.
    py::class_<LiveIterator>(m, "Live", "A live run, frame by frame.")
        .def(py::init<Camera&, int, double, bool, std::size_t, std::size_t, double>(),
             py::arg("camera"), py::arg("count"), py::arg("seconds"), py::arg("end_on_overflow"),
             py::arg("queue_frames"), py::arg("queue_bytes"), py::arg("stall_seconds"))
        .def("next", &LiveIterator::Next,
             "(pixels, number, tags, elapsed ms, exposure ms or None), or None at the end.")
        .def("stop", &LiveIterator::Stop, "Stops the run; frames still queued are dropped.")
        .def_property_readonly("done", &LiveIterator::Done)
        .def("counts", &LiveIterator::Counts)
        .def("end", &LiveIterator::End)
        .def("end_log", &LiveIterator::EndLog);

    // The count is unsigned here, unlike that of Live: pybind11 refuses a negative one with a
    // TypeError before the constructor runs.
    py::class_<TimelapseIterator>(m, "Timelapse", "A timelapse, time point by time point.")
        .def(py::init<Camera&, double, std::uint64_t, bool>(), py::arg("camera"),
             py::arg("interval_seconds"), py::arg("count"), py::arg("skip_late"))
        .def("next", &TimelapseIterator::Next,
             "A frame as FrameTuple gives it, or None at the end.")
        .def("stop", &TimelapseIterator::Stop, "Ends the timelapse; a snap going on completes.")
        .def_property_readonly("done", &TimelapseIterator::Done)
        .def("counts", &TimelapseIterator::Counts);

    m.def(
        "read_settings",
        [](const std::string& path) {
            try {
                return standin::SettingsJson(framefiles::ReadSettingsFile(path));
            } catch (const standin::HostError& error) {
                // The registered translator handles Failure alone, so a HostError is turned into a
                // ValueError on the spot, with its message only.
                throw py::value_error(error.what());
            }
        },
        py::arg("path"), "The settings document a file or recording holds, as JSON text.");

    // Both times are plain doubles, so Python passes a negative number for an unknown one; None
    // would be refused with a TypeError.
    py::class_<FileWriter>(m, "FileWriter", "One image file open for frames.")
        .def(py::init<std::string, bool, const py::object&, std::string, std::uint64_t>(),
             py::arg("path"), py::arg("stack"), py::arg("properties"), py::arg("date"),
             py::arg("expected_frames"))
        .def("add", &FileWriter::Add, py::arg("pixels"), py::arg("tags"), py::arg("elapsed_ms"),
             py::arg("exposure_ms"), "Writes one frame completely.")
        .def("flush", &FileWriter::Flush, "Brings the file's metadata up to date.")
        .def("close", &FileWriter::Close, "Completes the file.")
        .def_property_readonly("frames_written", &FileWriter::FramesWritten)
        .def_property_readonly("path", &FileWriter::Path);
    // The settings arrive as a sequence of two-item pairs, converted by pybind11/stl.h in their
    // order, which is the order they are written in.
    m.def("check", &RunCheck, py::arg("module_path"), py::arg("model"), py::arg("device"),
          py::arg("label"), py::arg("quick"), py::arg("settings"),
          "The conformance run: a dict of what every check found.");
    m.attr("has_save") = true;
    // The property type codes of host/HostProtocol.h, so that the Python layer writes none.
    m.attr("STRING_TYPE") = static_cast<int>(dev::String);
    // The casts make plain Python ints, to compare with the type code that describe returns first.
    m.attr("FLOAT_TYPE") = static_cast<int>(dev::Float);
    m.attr("INTEGER_TYPE") = static_cast<int>(dev::Integer);
}
