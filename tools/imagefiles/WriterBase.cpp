// The writers' shared part.
#include "tools/imagefiles/WriterBase.h"

#include <new>
#include <utility>

#include "tools/imagefiles/Writers.h"

namespace imagefiles {

// Runs the fixed steps around each format's encoding: Add checks state and layout, calls Write and
// counts the frame once that returns; Close calls Finish a single time. A latched failure makes
// later Add and Flush calls throw. For one-file formats, Finish completes the file, then closes or
// discards it.
WriterBase::WriterBase(std::string path, const StackInfo& info, std::string single)
    : path(std::move(path)), info(info), single(std::move(single)) {}

void WriterBase::Add(const ImageView& image, const FrameInfo& frame) {
    RequireAddable(failure, closed, path);
    if (!info.stack && added > 0 && !single.empty())
        throw WriteError(single + " holds one image: " + path);
    // If RequireFirst then throws, `added` is still 0, so the next image sets the layout afresh.
    TakeLayout(first, added, image, path);
    if (added == 0) RequireFirst(image);
    try {
        Write(image, frame);
    } catch (const WriteError& e) {
        failure = e.what();
        throw;
    } catch (const std::bad_alloc&) {
        failure = "cannot write frame " + std::to_string(added) + " of " + path + ": out of memory";
        throw WriteError(failure);
    }
    ++added;
}

void WriterBase::Flush() {
    RequireAddable(failure, closed, path);
    FlushFrames();
}

void WriterBase::Close() {
    if (closed) return;
    // Set before Finish runs, so one that throws is not repeated by a later Close or CloseQuietly.
    closed = true;
    Finish();
}

void WriterBase::CloseQuietly() noexcept {
    try {
        Close();
    } catch (const std::exception&) {
    }
}

OneFileWriter::OneFileWriter(const std::string& path, const StackInfo& info, std::string single)
    : WriterBase(path, info, std::move(single)), file(path, info.createNew) {}

void OneFileWriter::Finish() {
    const bool keep = !Useless();
    std::string error;
    try {
        FinishFile(keep);
    } catch (const WriteError& e) {
        // Held back so the file is still closed or discarded; a later error from closing does not
        // replace it.
        error = e.what();
    }
    if (!keep) {
        // Removed if this run created it, else left empty; what failed there is of no account.
        file.Discard();
        return;
    }
    try {
        file.Close();
    } catch (const WriteError& e) {
        if (error.empty()) error = e.what();
    }
    if (!error.empty()) throw WriteError(error);
}

}  // namespace imagefiles
