// PNG files: one image, its tags and the camera's properties as text chunks (tEXt, or iTXt for
// text Latin-1 cannot hold), each keyword once.
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "tools/imagefiles/WriterBase.h"
#include "tools/imagefiles/Writers.h"

namespace imagefiles {

namespace {

// The code points of valid UTF-8 text (ValidUtf8 makes any text so).
std::vector<std::uint32_t> CodePoints(const std::string& utf8) {
    std::vector<std::uint32_t> points;
    for (std::size_t at = 0; at < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[at]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        std::uint32_t point = length == 1 ? lead : lead & (0x7f >> length);
        for (std::size_t i = 1; i < length && at + i < utf8.size(); ++i) {
            point = (point << 6) | (static_cast<unsigned char>(utf8[at + i]) & 0x3f);
        }
        points.push_back(point);
        at += length;
    }
    return points;
}

// `text` in Latin-1, the encoding of tEXt chunks and of every keyword; false when it holds a
// character Latin-1 lacks.
bool ToLatin1(const std::string& text, std::string& latin1) {
    latin1.clear();
    for (const std::uint32_t point : CodePoints(ValidUtf8(text))) {
        if (point > 0xff) return false;
        latin1 += static_cast<char>(point);
    }
    return true;
}

// A PNG keyword: 1 to 79 printable Latin-1 characters, no leading, trailing or double spaces.
std::string Keyword(const std::string& key) {
    std::string word;
    for (const std::uint32_t point : CodePoints(ValidUtf8(key))) {
        const bool printable = (point >= 32 && point <= 126) || (point >= 161 && point <= 255);
        const char kept = printable ? static_cast<char>(point) : '_';
        if (kept == ' ' && (word.empty() || word.back() == ' ')) continue;
        word += kept;
    }
    if (word.size() > 79) word.resize(79);
    while (!word.empty() && word.back() == ' ') word.pop_back();
    return word.empty() ? std::string("Tag") : word;
}

// One text chunk: tEXt in Latin-1 where the value allows, iTXt in UTF-8 where it does not.
struct TextChunk {
    std::string keyword;
    std::string text;
    bool international = false;
};

// Each keyword once: a later pair with a keyword already used is left out when its value is
// the same and named "<keyword> (property)" when it differs.
std::vector<TextChunk> TextChunks(const KeyValues& pairs) {
    std::vector<TextChunk> chunks;
    const auto find = [&chunks](const std::string& keyword) {
        for (const TextChunk& chunk : chunks) {
            if (chunk.keyword == keyword) return &chunk;
        }
        return static_cast<const TextChunk*>(nullptr);
    };
    for (const auto& [key, value] : pairs) {
        TextChunk chunk;
        chunk.keyword = Keyword(key);
        chunk.international = !ToLatin1(value, chunk.text);
        if (chunk.international) chunk.text = ValidUtf8(value);
        if (const TextChunk* same = find(chunk.keyword)) {
            if (same->text == chunk.text) continue;
            chunk.keyword = Keyword(chunk.keyword.substr(0, 68) + " (property)");
            if (find(chunk.keyword)) continue;
        }
        chunks.push_back(std::move(chunk));
    }
    return chunks;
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

class PngWriter : public OneFileWriter {
public:
    PngWriter(const std::string& path, const StackInfo& info)
        : OneFileWriter(path, info, "a PNG file") {}
    ~PngWriter() override { CloseQuietly(); }

private:
    // A PNG file holds no image when its one image failed.
    bool Useless() const override { return Added() == 0 || Failed(); }

    // Runs on the caller's thread.
    void Write(const ImageView& image, const FrameInfo& frame) override {
        std::vector<unsigned char> samples;
        InterleavedSamples(image, samples);
        KeyValues pairs = frame.tags;
        pairs.insert(pairs.end(), Info().properties.begin(), Info().properties.end());
        if (!Info().acquisitionDate.empty())
            pairs.emplace_back("AcquisitionDate", Info().acquisitionDate);
        const std::vector<TextChunk> chunks = TextChunks(pairs);
        std::vector<png_text> texts(chunks.size());
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            texts[i].compression =
                chunks[i].international ? PNG_ITXT_COMPRESSION_NONE : PNG_TEXT_COMPRESSION_NONE;
            texts[i].key = const_cast<char*>(chunks[i].keyword.c_str());
            texts[i].text = const_cast<char*>(chunks[i].text.c_str());
            if (chunks[i].international) {
                texts[i].itxt_length = chunks[i].text.size();
                texts[i].lang = const_cast<char*>("");
                texts[i].lang_key = const_cast<char*>("");
            } else {
                texts[i].text_length = chunks[i].text.size();
            }
        }

        Sink sink;
        sink.file = &file;
        png_structp png =
            png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, KeepMessage, nullptr);
        png_infop pngInfo = png ? png_create_info_struct(png) : nullptr;
        const bool ok = png && pngInfo && WriteAll(png, pngInfo, sink, image, texts, samples);
        png_destroy_write_struct(png ? &png : nullptr, pngInfo ? &pngInfo : nullptr);
        if (!ok) {
            const std::string reason = sink.error.empty() ? "out of memory" : sink.error;
            throw WriteError(reason.rfind("cannot ", 0) == 0
                                 ? reason
                                 : "cannot write " + Path() + ": " + reason);
        }
        file.Flush();  // the image is whole in the file when Add returns
    }
};

}  // namespace

std::unique_ptr<ImageWriter> OpenPng(const std::string& path, const StackInfo& info) {
    return std::make_unique<PngWriter>(path, info);
}

}  // namespace imagefiles
