// What every format's writer shares, so that a format adds only its encoding: the target's name,
// what the writer was opened with, the first frame's layout, the count of frames, the failure
// latch and closing once (WriterBase); and for the formats that write one file, that file, which
// is removed when it holds no frame and the writer created it (OneFileWriter).
#pragma once

#include <cstdint>
#include <string>

#include "tools/imagefiles/ImageWriter.h"
#include "tools/imagefiles/OutputFile.h"

namespace imagefiles {

class WriterBase : public ImageWriter {
public:
    // Runs on the caller's thread. Refuses a frame after a failed write or after Close, a second
    // image in a single-image file and an image of another layout than the first (none of these
    // latches); then hands the frame to Write. A WriteError from Write, or memory running out in
    // it, latches the failure: it is thrown again by every later Add.
    void Add(const ImageView& image, const FrameInfo& frame) final;
    // Runs on the caller's thread: refuses after a failed write or after Close, then
    // FlushFrames. Its WriteError does not latch.
    void Flush() final;
    // Runs on the caller's thread: Finish, once. Idempotent.
    void Close() final;
    // Frames added whole, in order from the first.
    std::uint64_t FramesWritten() const override { return added; }
    const std::string& Path() const final { return path; }

protected:
    // `single` names the single-image kind ("a PNG file") in the message that refuses a second
    // image; a stack, or a writer given no `single`, takes any number.
    WriterBase(std::string path, const StackInfo& info, std::string single);
    // Derived destructors call this before their members go: closes without throwing.
    void CloseQuietly() noexcept;

    // The format's checks of the first frame (its layout is known); throws WriteError, which
    // does not latch.
    virtual void RequireFirst(const ImageView&) {}
    // The format's encoding of one frame, number Added() from 0. Throws WriteError; the file
    // then holds every frame before it, whole.
    virtual void Write(const ImageView& image, const FrameInfo& frame) = 0;
    // The format's part of Flush: every frame added written and described. Throws WriteError.
    virtual void FlushFrames() {}
    // The format's completion at Close (Failed() and Added() tell what to complete). Throws
    // WriteError.
    virtual void Finish() = 0;

    const StackInfo& Info() const { return info; }
    const ImageView& First() const { return first; }
    std::uint64_t Added() const { return added; }
    bool Failed() const { return !failure.empty(); }
    const std::string& Failure() const { return failure; }

private:
    const std::string path;
    const StackInfo info;
    const std::string single;
    ImageView first;  // the first frame's layout (its pixels are not kept)
    std::uint64_t added = 0;
    std::string failure;  // the failed write that ended the file; empty while none
    bool closed = false;
};

// A writer of one file: opens it (createNew as the StackInfo asks), and at Close ends the
// format's work on it (FinishFile), closes it and removes it when it holds nothing of use (a file
// it replaced is left empty instead: OutputFile::Discard).
class OneFileWriter : public WriterBase {
protected:
    OneFileWriter(const std::string& path, const StackInfo& info, std::string single);
    // Ends the format's work on the file before it is closed; `keep`: the file stays and is
    // completed. Throws WriteError.
    virtual void FinishFile(bool /*keep*/) {}
    // The file holds nothing of use: no frame (a format may say more).
    virtual bool Useless() const { return Added() == 0; }

    OutputFile file;

private:
    void Finish() final;
};

}  // namespace imagefiles
