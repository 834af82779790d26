// Image file writers: libtiff, libpng and plain PGM/PPM.
#include "tools/brcam/ImageFiles.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#ifdef BRCAM_WITH_TIFF_PNG
#include <png.h>
#include <tiffio.h>

#include <cstdarg>
#endif

namespace brcam {

namespace {

// Turns camera pixels into image files, choosing the format from the path's ending alone.
// WriteImage checks the ending and the pixel layout, writes a PNG directly and sends the other
// formats through OpenStack as a stack of one page. The writers share FileSamples for the byte
// order in the file, and it relies on RequireKnownLayout having run first.
enum class Format { Tiff, Png, Pgm, Ppm, Unknown };

// Takes what follows the last dot, in lower case, so "Scan.TIFF" is Tiff. A path without a dot, or
// with its last dot in a directory name as in "run.1/image", ends as Unknown.
Format FormatOf(const std::string& path) {
    const std::size_t dot = path.find_last_of('.');
    std::string ending = dot == std::string::npos ? "" : path.substr(dot + 1);
    std::transform(ending.begin(), ending.end(), ending.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ending == "tif" || ending == "tiff") return Format::Tiff;
    if (ending == "png") return Format::Png;
    if (ending == "pgm") return Format::Pgm;
    if (ending == "ppm") return Format::Ppm;
    return Format::Unknown;
}

bool IsColour(const ImageView& image) { return image.bytesPerPixel == 4; }

// Must run before FileSamples, which treats every layout other than 4 bytes as grey and reads the
// pixels without a null check.
void RequireKnownLayout(const ImageView& image) {
    if (image.bytesPerPixel != 1 && image.bytesPerPixel != 4) {
        throw std::runtime_error("cannot store images of " + std::to_string(image.bytesPerPixel) +
                                 " bytes per pixel");
    }
    if (!image.pixels || image.width == 0 || image.height == 0) {
        throw std::runtime_error("the image is empty");
    }
}

// One sample per pixel for grey; red, green, blue for the camera's blue-green-red-unused pixels.
std::vector<unsigned char> FileSamples(const ImageView& image) {
    // Widened before multiplying: in 32-bit arithmetic 65536 x 65536 would wrap to 0. The rows are
    // taken to follow one another without padding.
    const std::size_t pixels = std::size_t{image.width} * image.height;
    if (!IsColour(image)) {
        return std::vector<unsigned char>(image.pixels, image.pixels + pixels);
    }
    std::vector<unsigned char> rgb(pixels * 3);
    for (std::size_t i = 0; i < pixels; ++i) {
        // Pixel 2 is read from byte 8 and written from byte 6: bytes 0 and 2 change places and
        // byte 3 is dropped.
        const unsigned char* bgrx = image.pixels + i * 4;
        rgb[i * 3 + 0] = bgrx[2];
        rgb[i * 3 + 1] = bgrx[1];
        rgb[i * 3 + 2] = bgrx[0];
    }
    return rgb;
}

// PNM comments are single lines starting with '#'.
std::string PnmComments(const std::string& description) {
    std::string comments;
    std::istringstream lines(description);
    std::string line;
    // Each line of the description gets its own '#'; without it a reader would take a second line
    // for the image size. An empty description adds nothing.
    while (std::getline(lines, line)) {
        comments += "# " + line + "\n";
    }
    return comments;
}

void WritePnm(std::ostream& out, const ImageView& image, const std::string& description) {
    const std::vector<unsigned char> samples = FileSamples(image);
    // A 640 x 480 grey image without a description starts "P5\n640 480\n255\n", followed by 307200
    // sample bytes. 255 is the largest sample value, which also tells readers that samples are one
    // byte each.
    out << (IsColour(image) ? "P6\n" : "P5\n") << PnmComments(description) << image.width << ' '
        << image.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<std::streamsize>(samples.size()));
}

// Each page is a complete PNM image with its own header, so pages of different sizes can follow
// one another in the file.
class PnmStack : public StackWriter {
public:
    // Binary mode keeps sample bytes equal to a newline from being translated on platforms that do
    // so. Opening also empties an existing file.
    explicit PnmStack(const std::string& path) : path(path), out(path, std::ios::binary) {
        if (!out) {
            throw std::runtime_error("cannot create " + path);
        }
    }
    void Append(const ImageView& image, const std::string& description) override {
        RequireKnownLayout(image);
        WritePnm(out, image, description);
        if (!out) {
            throw std::runtime_error("cannot write to " + path);
        }
        ++pages;
    }
    void Close() override {
        // Closing writes out what is still buffered, so a full disk may show only here, after
        // every Append has succeeded.
        out.close();
        if (!out) {
            throw std::runtime_error("cannot complete " + path);
        }
    }
    unsigned Pages() const override { return pages; }

private:
    std::string path;
    std::ofstream out;
    unsigned pages = 0;
};

#ifdef BRCAM_WITH_TIFF_PNG

// libtiff reports through a global handler; keep its last word for our own message.
thread_local std::string tiffMessage;

// The text is cut to 511 characters to fit the buffer. The message is kept per thread, so a
// failure is reported with the text from the thread that made the call.
void KeepTiffMessage(const char* module, const char* format, va_list arguments) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    tiffMessage = std::string(module ? module : "libtiff") + ": " + text;
}

// Owns the libtiff handle from the constructor until Close or the destructor. Each Append writes
// one directory, which is one page of the file.
class TiffStack : public StackWriter {
public:
    explicit TiffStack(const std::string& path) : path(path) {
        // Both handlers apply to the whole process, not just this file; a null warning handler
        // silences warnings.
        TIFFSetErrorHandler(KeepTiffMessage);
        TIFFSetWarningHandler(nullptr);
        tiff = TIFFOpen(path.c_str(), "w");
        if (!tiff) {
            throw std::runtime_error("cannot create " + path + ": " + tiffMessage);
        }
    }
    ~TiffStack() override {
        if (tiff) {
            TIFFClose(tiff);
        }
    }
    void Append(const ImageView& image, const std::string& description) override {
        RequireKnownLayout(image);
        std::vector<unsigned char> samples = FileSamples(image);
        const uint16_t perPixel = IsColour(image) ? 3 : 1;
        // The tags are set again for each page because libtiff starts a fresh directory after
        // TIFFWriteDirectory. They must precede the strip, whose size and layout they define.
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, image.width);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, image.height);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, perPixel);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                     IsColour(image) ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        // With all rows in one strip, the page is written by a single call for strip 0. A 640 x
        // 480 colour page is one strip of 921600 bytes.
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, image.height);
        TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        // Pages count from 0 here; the second number, the total, is 0 because it isn't known while
        // pages are still being added.
        TIFFSetField(tiff, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(pages), uint16_t{0});
        TIFFSetField(tiff, TIFFTAG_SOFTWARE, "brcam");
        if (!description.empty()) {
            TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, description.c_str());
        }
        const tmsize_t bytes = static_cast<tmsize_t>(samples.size());
        // A failed strip write returns -1, which also differs from the expected size. The page
        // counts only after its directory is written too.
        if (TIFFWriteEncodedStrip(tiff, 0, samples.data(), bytes) != bytes ||
            !TIFFWriteDirectory(tiff)) {
            throw std::runtime_error("cannot write page " + std::to_string(pages + 1) + " of " +
                                     path + ": " + tiffMessage);
        }
        ++pages;
    }
    void Close() override {
        TIFF* file = tiff;
        // Cleared before closing so that the destructor doesn't close the same handle again.
        tiff = nullptr;
        TIFFClose(file);
    }
    unsigned Pages() const override { return pages; }

private:
    std::string path;
    TIFF* tiff = nullptr;
    unsigned pages = 0;
};

void WritePng(const std::string& path, const ImageView& image) {
    const std::vector<unsigned char> samples = FileSamples(image);
    png_image png{};
    // libpng refuses the structure unless the version is set.
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    png.format = IsColour(image) ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
    // The zero row stride tells libpng that rows are packed, as FileSamples produces them; the
    // other zero turns off conversion to 8 bits, which these samples already have.
    if (!png_image_write_to_file(&png, path.c_str(), 0, samples.data(), 0, nullptr)) {
        const std::string reason = png.message;
        png_image_free(&png);
        throw std::runtime_error("cannot write " + path + ": " + reason);
    }
}

#endif

}  // namespace

bool CanWrite(const std::string& path) {
    switch (FormatOf(path)) {
        case Format::Pgm:
        case Format::Ppm:
            return true;
        case Format::Tiff:
        case Format::Png:
#ifdef BRCAM_WITH_TIFF_PNG
            return true;
#else
            return false;
#endif
        default:
            return false;
    }
}

void RequireWritable(const std::string& path, bool stack) {
    const Format format = FormatOf(path);
    // Tested before CanWrite, which is also false for an unknown ending and would lead to the
    // message about missing build support.
    if (format == Format::Unknown) {
        throw std::runtime_error("cannot tell the image format of " + path +
                                 " (use a .tif, .tiff, .png, .pgm or .ppm ending)");
    }
    if (stack && format == Format::Png) {
        throw std::runtime_error("a PNG file holds one image; use .tif for a live stack: " + path);
    }
    if (!CanWrite(path)) {
        throw std::runtime_error(
            "this brcam was built without TIFF and PNG support; use .pgm or "
            ".ppm instead of " +
            path);
    }
}

void WriteImage(const std::string& path, const ImageView& image, const std::string& description) {
    // Both checks come before any file is opened, so a refused path or image doesn't create a file
    // or empty an existing one.
    RequireWritable(path, false);
    RequireKnownLayout(image);
    const Format format = FormatOf(path);
#ifdef BRCAM_WITH_TIFF_PNG
    if (format == Format::Png) {
        WritePng(path, image);
        return;
    }
#endif
    if (format == Format::Pgm || format == Format::Ppm) {
        // Throws when exactly one of the two is true: a grey image with .ppm gives true against
        // false and is told to use .pgm.
        if ((format == Format::Ppm) != IsColour(image)) {
            throw std::runtime_error(std::string("a ") + (IsColour(image) ? "colour" : "grey") +
                                     " image needs a ." + (IsColour(image) ? "ppm" : "pgm") +
                                     " file, not " + path);
        }
    }
    // PNG has returned by now, as it must: OpenStack refuses that ending.
    std::unique_ptr<StackWriter> file = OpenStack(path);
    file->Append(image, description);
    file->Close();
}

std::unique_ptr<StackWriter> OpenStack(const std::string& path) {
    RequireWritable(path, true);
#ifdef BRCAM_WITH_TIFF_PNG
    if (FormatOf(path) == Format::Tiff) {
        return std::make_unique<TiffStack>(path);
    }
#endif
    // Only .pgm and .ppm get here: RequireWritable has thrown for unknown endings, for PNG and, in
    // a build without libtiff, for TIFF.
    return std::make_unique<PnmStack>(path);
}

std::string DescribeLayout(const ImageView& image) {
    RequireKnownLayout(image);
    return IsColour(image) ? "8-bit RGB" : "8-bit grey";
}

}  // namespace brcam
