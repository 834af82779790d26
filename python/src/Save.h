// Frames from Python written to image files by the image-file library: streamed one at a time
// as they come (FileWriter), so memory holds only the frame being written.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "tools/imagefiles/ImageWriter.h"

namespace brcampy {

namespace py = pybind11;

// One image file open for frames. The file is opened at the first frame (its layout decides
// which formats can hold it); Add writes each frame completely before it returns. Called from
// any Python thread: the writing runs without the interpreter lock, and `mutex` lets one call
// at a time reach the file, so frames from several threads are written one after another.
class FileWriter {
public:
    // `stack`: many frames (BigTIFF for TIFF) rather than one image. `properties` (pairs of
    // texts) are the camera's properties for the file; `date` its acquisition date (ISO 8601,
    // UTC; empty: when the first frame is written).
    FileWriter(std::string path, bool stack, const py::object& properties, std::string date,
               std::uint64_t expectedFrames);
    ~FileWriter();

    // `pixels` uint8 (height, width) grey or (height, width, 3) RGB; `tags` a dict or None;
    // `elapsedMs` and `exposureMs` < 0 when unknown. Raises OSError when the file refuses.
    void Add(const py::array& pixels, const py::object& tags, double elapsedMs, double exposureMs);
    // Brings the file's metadata up to date with every frame added (ImageWriter::Flush);
    // raises OSError.
    void Flush();
    // Completes the file; raises OSError. Idempotent.
    void Close();
    std::uint64_t FramesWritten() const;
    const std::string& Path() const { return path; }

private:
    const std::string path;
    const imagefiles::StackInfo info;
    // Taken without the interpreter lock, so that a thread waiting for it never blocks the
    // thread that holds it and needs the interpreter lock back.
    mutable std::mutex mutex;
    std::unique_ptr<imagefiles::ImageWriter> writer;  // guarded by mutex
    bool closed = false;                              // guarded by mutex
};

}  // namespace brcampy
