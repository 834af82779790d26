// Test-only extension: steers the simulated driver that the camera module talks to. The module
// and this extension load the same libBrCamD.so, so these calls reach the camera under test.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/BrCamD.h"
#include "sim/SimControl.h"

namespace py = pybind11;

namespace {

// Lets Python tests steer the simulated driver and read its state. The bindings hand their
// arguments to brcamsim, and Require turns a refusal into std::invalid_argument, which pybind11
// raises as ValueError. DriverFrame instead goes through the driver's C operations, as a client
// would, and resets the shared simulator around its work.
void Require(bool ok, const std::string& what) {
    if (!ok) throw std::invalid_argument(what);
}

// The first frame the driver itself delivers for `model` and `seed`, unpaced, in the layout
// the camera asks for (grey, or blue, green, red, unused): (height, width) or (height, width, 4).
// Resets the simulator first and after, so no camera may be open.
py::array DriverFrame(const std::string& model, std::uint64_t seed) {
    std::vector<unsigned char> frame;
    std::uint32_t width = 0, height = 0;
    std::uint16_t colorArray = 0;
    {
        // No Python object may be touched until this block ends, so the pixels go into a plain
        // vector first. If Require throws, unwinding takes the lock back before pybind11
        // translates the exception.
        py::gil_scoped_release unlocked;
        brcamsim::Reset();
        // Model, pacing and seed are set after Reset, which would forget them, and before the
        // camera is opened.
        Require(brcamsim::SelectModel(model), "unknown model " + model);
        brcamsim::SetPaced(false);
        brcamsim::SetSeed(seed);
        BrCamHandle handle = OpenCamera(0);
        Require(handle != nullptr, "OpenCamera failed");
        GetColorArray(handle, &colorArray);
        SetPreviewPixelFormat(handle, colorArray == 1 ? 1 : 8);
        std::uint32_t bytes = 0, pitch = 0;
        GetPreviewDataSize(handle, &bytes, &width, &height, &pitch);
        // Sized from what the driver reports once the format is set: a 4 x 2 frame takes 8 bytes
        // in grey and 32 in colour.
        frame.resize(std::size_t{width} * height * (colorArray == 1 ? 1 : 4));
        std::uint32_t delivered = 0, number = 0;
        // The outcome is only noted here, so that the handle is closed and the simulator reset
        // even when the snapshot fails.
        const bool ok =
            TakeRawSnapshot(handle, frame.data(), static_cast<std::uint32_t>(frame.size()),
                            &delivered, &number, 1000) != 0;
        CloseCamera(handle);
        brcamsim::Reset();
        Require(ok, "TakeRawSnapshot failed");
    }
    std::vector<py::ssize_t> shape{height, width};
    // Grey stays two-dimensional and colour gets a last axis of 4. A new array_t is row-major, so
    // the bytes can be copied straight through.
    if (colorArray != 1) shape.push_back(4);
    py::array_t<std::uint8_t> array(shape);
    std::copy(frame.begin(), frame.end(), array.mutable_data());
    return std::move(array);
}

std::uint32_t ProbeFrameWidth() {
    // Without a state to read, the width is reported as 0.
    const auto state = brcamsim::State();
    return state ? state->frameWidth : 0;
}

}  // namespace

// The name must match the extension's file name, because Python derives the init function it looks
// for from it.
PYBIND11_MODULE(_simcontrol, m) {
    m.doc() = "Test control of the simulated camera driver.";
    m.def(
        "reset", [] { brcamsim::Reset(); }, "Closes every handle and forgets every setting.");
    m.def("set_seed", &brcamsim::SetSeed, py::arg("seed"));
    m.def("set_paced", &brcamsim::SetPaced, py::arg("paced"));
    m.def("paced", &brcamsim::Paced);
    m.def(
        "fail_next",
        [](const std::string& operation, unsigned count) {
            Require(brcamsim::FailNext(operation, count), "unknown operation " + operation);
        },
        py::arg("operation"), py::arg("count") = 1);
    m.def(
        "fail_always",
        [](const std::string& operation, bool always) {
            Require(brcamsim::FailAlways(operation, always), "unknown operation " + operation);
        },
        py::arg("operation"), py::arg("always") = true);
    m.def("clear_faults", &brcamsim::ClearFaults);
    m.def(
        "set_call_delay",
        [](const std::string& operation, double seconds) {
            // Seconds become whole milliseconds, cut toward zero: 0.25 gives 250 and 0.0005 gives
            // 0.
            Require(brcamsim::SetCallDelay(operation, std::chrono::milliseconds(
                                                          static_cast<long long>(seconds * 1000))),
                    "unknown operation " + operation);
        },
        py::arg("operation"), py::arg("seconds"));
    m.def("open_handle_count", &brcamsim::OpenHandleCount);
    m.def("frames_delivered", &brcamsim::FramesDelivered);
    m.def("journal_count", &brcamsim::JournalCount, py::arg("operation"));
    m.def(
        "transferring",
        [] {
            const auto state = brcamsim::State();
            return state && state->transferring;
        },
        "Whether the most recently opened camera is between StartTransfer and StopTransfer.");
    m.def("frame_width", &ProbeFrameWidth);
    m.def("driver_frame", &DriverFrame, py::arg("model"), py::arg("seed"));
}
