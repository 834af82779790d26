// brcam.writer and brcam.save on the image-file library.
#include "python/src/Save.h"

#include <utility>
#include <vector>

#include "python/src/InterpreterLock.h"
#include "python/src/Pixels.h"

namespace brcampy {
namespace {

// Turns Python arrays and tags into calls on one image writer. Python objects are converted and
// errors raised with the interpreter lock held; opening and writing run without it, under the
// mutex. A WriteError therefore leaves the unlocked part as a message and becomes an OSError once
// the lock is back. The first Add that gets through creates the writer; before that, Flush and
// Close touch no file. After Close, Add raises, while Flush and a second Close return quietly.
imagefiles::KeyValues ToKeyValues(const py::object& values) {
    imagefiles::KeyValues result;
    if (values.is_none()) return result;
    // A dict becomes its list of items, and anything else is listed as pairs: {"Gain": 2} is
    // stored as ("Gain", "2").
    const auto pairs = py::isinstance<py::dict>(values)
                           ? py::list(py::reinterpret_borrow<py::dict>(values).attr("items")())
                           : py::list(values);
    for (auto item : pairs) {
        const auto pair = py::reinterpret_borrow<py::tuple>(item);
        result.emplace_back(py::str(pair[0]).cast<std::string>(),
                            py::str(pair[1]).cast<std::string>());
    }
    return result;
}

[[noreturn]] void RaiseOsError(const std::string& message) {
    PyErr_SetString(PyExc_OSError, message.c_str());
    throw py::error_already_set();
}

// Builds the whole value in one expression, so that the constructor can initialise the const
// member `info` from it.
imagefiles::StackInfo MakeStackInfo(bool stack, const py::object& properties, std::string date,
                                    std::uint64_t expectedFrames) {
    imagefiles::StackInfo info;
    info.stack = stack;
    info.properties = ToKeyValues(properties);
    info.acquisitionDate = std::move(date);
    info.expectedFrames = expectedFrames;
    return info;
}

}  // namespace

FileWriter::FileWriter(std::string path, bool stack, const py::object& properties, std::string date,
                       std::uint64_t expectedFrames)
    : path(std::move(path)),
      info(MakeStackInfo(stack, properties, std::move(date), expectedFrames)) {}

FileWriter::~FileWriter() {
    // An unclosed writer is completed by the library's own destructor, without a word. No other
    // thread holds the object any more.
    if (writer) WithoutLock([&] { writer.reset(); });
}

void FileWriter::Add(const py::array& pixels, const py::object& tags, double elapsedMs,
                     double exposureMs) {
    // A contiguous uint8 array is used as it is. Others are converted with narrowing: 300 in a
    // uint16 array becomes 44.
    const auto array =
        py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>::ensure(pixels);
    if (!array) throw py::error_already_set();
    imagefiles::FrameInfo frame;
    frame.tags = ToKeyValues(tags);
    frame.elapsedMs = elapsedMs;
    frame.exposureMs = exposureMs;
    if (!(array.ndim() == 2 || (array.ndim() == 3 && array.shape(2) == 3))) {
        throw py::value_error("an image is (height, width) grey or (height, width, 3) RGB");
    }
    const auto height = static_cast<unsigned>(array.shape(0));
    const auto width = static_cast<unsigned>(array.shape(1));
    // Describes the bytes handed to the writer, not the array: RGB has three per pixel but is
    // written as four.
    const unsigned bytesPerPixel = array.ndim() == 2 ? 1 : 4;
    const std::uint8_t* data = array.data();  // kept alive by `array` throughout
    std::string failure;
    WithoutLock([&] {
        // Grey is written where it lies; colour goes back to the camera's layout first.
        Bytes bgra;
        // The product is formed in size_t, so it cannot wrap at 32 bits. Converting before the
        // mutex is taken lets other threads write meanwhile.
        if (bytesPerPixel == 4) bgra = RgbToBgra(data, std::size_t{width} * height);
        const std::uint8_t* bytes = bytesPerPixel == 4 ? bgra.data() : data;
        const std::lock_guard<std::mutex> guard(mutex);
        if (closed) {
            failure = "the file " + path + " is closed";
            return;
        }
        try {
            // If the check or the opening throws, `writer` stays null and the next Add tries both
            // again.
            if (!writer) {
                imagefiles::RequireWritable(path, bytesPerPixel, info.stack);
                writer = imagefiles::Open(path, info);
            }
            writer->Add({bytes, width, height, bytesPerPixel}, frame);
        } catch (const imagefiles::WriteError& error) {
            failure = error.what();
        }
    });
    if (!failure.empty()) RaiseOsError(failure);
}

void FileWriter::Flush() {
    std::string failure;
    WithoutLock([&] {
        const std::lock_guard<std::mutex> guard(mutex);
        if (closed || !writer) return;
        try {
            writer->Flush();
        } catch (const imagefiles::WriteError& error) {
            failure = error.what();
        }
    });
    if (!failure.empty()) RaiseOsError(failure);
}

void FileWriter::Close() {
    std::string failure;
    WithoutLock([&] {
        const std::lock_guard<std::mutex> guard(mutex);
        if (closed) return;
        // Set before the writer is closed, so a failed close is reported once and not tried again.
        closed = true;
        if (!writer) return;
        try {
            writer->Close();
        } catch (const imagefiles::WriteError& error) {
            failure = error.what();
        }
    });
    if (!failure.empty()) RaiseOsError(failure);
}

std::uint64_t FileWriter::FramesWritten() const {
    return WithoutLock([&] {
        const std::lock_guard<std::mutex> guard(mutex);
        // Close keeps the writer, so the count can still be read afterwards; before the first
        // frame it is 0.
        return writer ? writer->FramesWritten() : 0;
    });
}

}  // namespace brcampy
