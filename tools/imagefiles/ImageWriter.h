// One interface for every image file the stand-in host side writes: open, add frames with their
// tags, close. PNG, PGM/PPM, TIFF/OME-TIFF (BigTIFF for live stacks) and OME-Zarr sit behind it.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace imagefiles {

// Pixels as the camera delivers them: 1 byte grey, or 4 bytes blue, green, red, unused.
// Colour is written as RGB (3 interleaved samples); the unused byte is dropped.
struct ImageView {
    const unsigned char* pixels = nullptr;
    unsigned width = 0;
    unsigned height = 0;
    unsigned bytesPerPixel = 0;
};

// Ordered name/value pairs: a frame's tags, or the camera's properties at the start of a run.
using KeyValues = std::vector<std::pair<std::string, std::string>>;

// What travels with one frame into the file.
struct FrameInfo {
    KeyValues tags;            // the frame's own tags, in the order the device sent them
    double elapsedMs = -1.0;   // from the frame's "ElapsedTime-ms" tag; < 0 when unknown
    double exposureMs = -1.0;  // exposure the frame was taken with; < 0 when unknown
};

enum class Format { Png, Pgm, Ppm, Tiff, OmeZarr };
enum class Compression { Default, None, Zstd };

// What the writer knows before the first frame.
struct StackInfo {
    bool stack = false;           // a live run of many frames (unknown length), not a single snap
    std::string acquisitionDate;  // wall clock at the start, ISO 8601; empty: taken at Open
    KeyValues properties;         // the camera's properties at the start
    Compression compression = Compression::Default;  // OME-Zarr: zstd unless None
    std::uint64_t expectedFrames = 0;                // 0 when unknown
    // Create the file (an OME-Zarr store: its folder) new: a name that exists already, also as
    // a link, is refused with FileExists; nothing is followed or replaced.
    bool createNew = false;
};

// A write that failed: names the file and the reason (the errno text for a failed system call).
class WriteError : public std::runtime_error {
public:
    explicit WriteError(const std::string& message) : std::runtime_error(message) {}
};

// The name asked for exists already (a file, a folder or a link) and `createNew` was set.
class FileExists : public WriteError {
public:
    explicit FileExists(const std::string& message) : WriteError(message) {}
};

// Another writer, of this process or another, has the file or store open: two runs into one
// name would break each other's file.
class FileBusy : public WriteError {
public:
    explicit FileBusy(const std::string& message) : WriteError(message) {}
};

class ImageWriter {
public:
    virtual ~ImageWriter() = default;
    // Writes one frame completely before it returns, so a run that ends after this call leaves a
    // file that readers open with this frame in it. Throws WriteError when the frame was not
    // written; the file then holds every frame before it, whole. After a failed write (full
    // disk, file size limit, an I/O error) every later Add throws too; an image of another size
    // or layout than the first is refused on its own.
    // An OME-Zarr stack instead writes its frames on threads of its own, a few frames behind
    // Add: a failed write then throws from the next Add or from Close.
    // Add and Close may run on any thread, one call at a time.
    virtual void Add(const ImageView& image, const FrameInfo& frame) = 0;
    // Waits until every frame added is written and brings the file's metadata up to date with
    // them (a stack updates it only now and then otherwise), so that a reader, or a kill, finds
    // every one. For a run that adds a frame now and then, such as a timelapse. Throws
    // WriteError as Add does. Same thread rule as Add.
    virtual void Flush() {}
    // Completes the file (OME-XML with the true frame count, Zarr shape), every frame taken
    // written first. Throws WriteError. A writer that wrote no frame removes the file it
    // created; a file it replaced is left empty.
    // Idempotent; the destructor closes a writer that was not closed, without throwing.
    virtual void Close() = 0;
    // Frames complete in the file, in order from the first; exact once Close returned.
    virtual std::uint64_t FramesWritten() const = 0;
    virtual const std::string& Path() const = 0;
};

// The format a file name asks for: .png, .pgm, .ppm, .tif/.tiff/.ome.tif/.ome.tiff, .ome.zarr.
// Throws WriteError for an ending no writer handles, or one this build was made without.
Format FormatOf(const std::string& path);
// Throws WriteError when `path` cannot hold images of `bytesPerPixel` (grey PGM for colour, a
// single-image format for a stack), before a camera is even asked for a frame.
void RequireWritable(const std::string& path, unsigned bytesPerPixel, bool stack);
// Opens the file (creating or replacing it) for frames. Throws WriteError.
std::unique_ptr<ImageWriter> Open(const std::string& path, const StackInfo& info);

// "8-bit grey" or "8-bit RGB"; throws WriteError for pixel layouts that no writer handles.
std::string DescribeLayout(const ImageView& image);

}  // namespace imagefiles
