// PNG files: one image, its tags and the camera's properties as text chunks.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <memory>

#include "tools/imagefiles/OutputFile.h"
#include "tools/imagefiles/Writers.h"

namespace imagefiles {

namespace {

// A PNG keyword: 1 to 79 printable Latin-1 characters, no leading, trailing or double spaces.
std::string Keyword(const std::string& key) {
    std::string word;
    for (unsigned char c : key) {
        const bool printable = (c >= 32 && c <= 126) || c >= 161;
        const char kept = printable ? static_cast<char>(c) : '_';
        if (kept == ' ' && (word.empty() || word.back() == ' ')) continue;
        word += kept;
    }
    while (!word.empty() && word.back() == ' ') word.pop_back();
    if (word.size() > 79) word.resize(79);
    return word.empty() ? std::string("Tag") : word;
}

struct Sink {
    OutputFile* file = nullptr;
    std::string error;
};

void WriteData(png_structp png, png_bytep data, png_size_t length) {
    Sink* sink = static_cast<Sink*>(png_get_io_ptr(png));
    bool failed = false;
    try {
        sink->file->Append(data, length);
    } catch (const WriteError& e) {
        sink->error = e.what();
        failed = true;
    }
    if (failed) png_error(png, "write failed");  // leaves by longjmp, after the handler ended
}

void Flush(png_structp) {}

void KeepMessage(png_structp png, png_const_charp message) {
    Sink* sink = static_cast<Sink*>(png_get_error_ptr(png));
    if (sink->error.empty()) sink->error = message;
    png_longjmp(png, 1);
}

// Runs libpng's writing; false on failure with the reason in the sink. No C++ object with a
// destructor lives between setjmp and a longjmp out of libpng.
bool WriteAll(png_structp png, png_infop info, Sink& sink, const ImageView& image,
              const std::vector<png_text>& texts, const std::vector<unsigned char>& samples) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, &sink, WriteData, Flush);
    png_set_IHDR(png, info, image.width, image.height, 8,
                 IsColour(image) ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!texts.empty()) {
        png_set_text(png, info, texts.data(), static_cast<int>(texts.size()));
    }
    png_write_info(png, info);
    const std::size_t row = std::size_t{image.width} * SamplesPerPixel(image);
    for (unsigned y = 0; y < image.height; ++y) {
        png_write_row(png, samples.data() + row * y);
    }
    png_write_end(png, info);
    return true;
}

class PngWriter : public ImageWriter {
public:
    PngWriter(const std::string& path, const StackInfo& info) : file(path), info(info) {}
    ~PngWriter() override {
        try {
            Close();
        } catch (const WriteError&) {
        }
    }

    void Add(const ImageView& image, const FrameInfo& frame) override {
        if (written > 0 || closed) {
            throw WriteError("a PNG file holds one image: " + file.Path());
        }
        RequireKnownLayout(image);
        std::vector<unsigned char> samples;
        InterleavedSamples(image, samples);
        KeyValues pairs = frame.tags;
        pairs.insert(pairs.end(), info.properties.begin(), info.properties.end());
        if (!info.acquisitionDate.empty())
            pairs.emplace_back("AcquisitionDate", info.acquisitionDate);
        std::vector<std::string> keys;
        keys.reserve(pairs.size());
        for (const auto& pair : pairs) keys.push_back(Keyword(pair.first));
        std::vector<png_text> texts(pairs.size());
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            texts[i].compression = PNG_TEXT_COMPRESSION_NONE;
            texts[i].key = const_cast<char*>(keys[i].c_str());
            texts[i].text = const_cast<char*>(pairs[i].second.c_str());
            texts[i].text_length = pairs[i].second.size();
        }

        Sink sink;
        sink.file = &file;
        png_structp png =
            png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, KeepMessage, nullptr);
        png_infop pngInfo = png ? png_create_info_struct(png) : nullptr;
        const bool ok = png && pngInfo && WriteAll(png, pngInfo, sink, image, texts, samples);
        png_destroy_write_struct(png ? &png : nullptr, pngInfo ? &pngInfo : nullptr);
        if (!ok) {
            failure = true;
            const std::string reason = sink.error.empty() ? "out of memory" : sink.error;
            throw WriteError(reason.rfind("cannot ", 0) == 0
                                 ? reason
                                 : "cannot write " + file.Path() + ": " + reason);
        }
        written = 1;
    }

    void Close() override {
        if (closed) return;
        closed = true;
        file.Close();
        if (written == 0 || failure) std::remove(file.Path().c_str());
    }

    std::uint64_t FramesWritten() const override { return written; }
    const std::string& Path() const override { return file.Path(); }

private:
    OutputFile file;
    StackInfo info;
    std::uint64_t written = 0;
    bool failure = false;
    bool closed = false;
};

}  // namespace

std::unique_ptr<ImageWriter> OpenPng(const std::string& path, const StackInfo& info) {
    return std::make_unique<PngWriter>(path, info);
}

}  // namespace imagefiles
