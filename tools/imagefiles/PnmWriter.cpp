// PGM (grey) and PPM (colour) files: one image after another, each with its tags as comments.
#include <memory>
#include <vector>

#include "tools/imagefiles/WriterBase.h"
#include "tools/imagefiles/Writers.h"

namespace imagefiles {

namespace {

// Each line of the text as a "# " comment line.
std::string Comments(const std::string& text) {
    std::string comments;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        comments += "# " + text.substr(start, end - start) + "\n";
        start = end + 1;
    }
    return comments;
}

class PnmWriter : public OneFileWriter {
public:
    PnmWriter(const std::string& path, const StackInfo& info) : OneFileWriter(path, info, "") {}
    ~PnmWriter() override { CloseQuietly(); }

private:
    void RequireFirst(const ImageView& image) override {
        RequireWritable(Path(), image.bytesPerPixel, Info().stack);
    }

    // Runs on the caller's thread (the live consumer thread in a live run).
    void Write(const ImageView& image, const FrameInfo& frame) override {
        // Grey pixels are written as they are; colour is reordered to red, green, blue.
        const unsigned char* data = image.pixels;
        if (IsColour(image)) {
            InterleavedSamples(image, samples);
            data = samples.data();
        }
        const std::size_t bytes = SampleBytes(image);
        std::string lines = KeyValueLines(frame.tags);
        if (Added() == 0) lines += KeyValueLines(Info().properties);
        const std::string header = std::string(IsColour(image) ? "P6\n" : "P5\n") +
                                   Comments(lines) + std::to_string(image.width) + " " +
                                   std::to_string(image.height) + "\n255\n";
        const std::uint64_t goodEnd = file.Size();
        try {
            file.Reserve(header.size() + bytes);
            file.Append(header.data(), header.size());
            file.Append(data, bytes);
            file.Flush();  // the image is whole in the file when Add returns
        } catch (const WriteError&) {
            try {
                file.Truncate(goodEnd);  // no half image after the last whole one
            } catch (const WriteError&) {
            }
            throw;
        }
    }

    std::vector<unsigned char> samples;
};

}  // namespace

std::unique_ptr<ImageWriter> OpenPnm(const std::string& path, const StackInfo& info, Format) {
    return std::make_unique<PnmWriter>(path, info);
}

}  // namespace imagefiles
