// brcam.save on the image-file library.
#include "python/src/Save.h"

#include <pybind11/numpy.h>

#include <memory>
#include <utility>
#include <vector>

#include "python/src/InterpreterLock.h"
#include "python/src/Pixels.h"
#include "tools/imagefiles/ImageWriter.h"

namespace brcampy {
namespace {

imagefiles::KeyValues ToKeyValues(const py::object& mapping) {
    imagefiles::KeyValues values;
    if (mapping.is_none()) return values;
    for (auto item : py::reinterpret_borrow<py::dict>(mapping)) {
        values.emplace_back(py::str(item.first).cast<std::string>(),
                            py::str(item.second).cast<std::string>());
    }
    return values;
}

}  // namespace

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

}  // namespace brcampy
