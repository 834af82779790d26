// Choosing a writer by the file's name, and the helpers the writers share.
#include "tools/imagefiles/ImageWriter.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>

#include "tools/imagefiles/Writers.h"

namespace imagefiles {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool EndsWith(const std::string& text, const std::string& ending) {
    return text.size() >= ending.size() &&
           text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

namespace {

const char* kEndings = ".tif, .tiff, .ome.tif, .ome.tiff, .ome.zarr, .png, .pgm or .ppm";

bool Built(Format format) {
    switch (format) {
        case Format::Pgm:
        case Format::Ppm:
            return true;
        case Format::Png:
        case Format::Tiff:
#ifdef IMAGEFILES_WITH_TIFF_PNG
            return true;
#else
            return false;
#endif
        case Format::OmeZarr:
#ifdef IMAGEFILES_WITH_ZARR
            return true;
#else
            return false;
#endif
    }
    return false;
}

// A PNG file holds a single image, never a live stack.
void RequireHoldsStack(Format format, bool stack, const std::string& path) {
    if (stack && format == Format::Png) {
        throw WriteError("a PNG file holds one image; use .tif or .ome.zarr for a live stack: " +
                         path);
    }
}

}  // namespace

Format FormatOf(const std::string& path) {
    std::string name = Lower(path);
    while (name.size() > 1 && (name.back() == '/' || name.back() == '\\')) name.pop_back();
    Format format;
    if (EndsWith(name, ".tif") || EndsWith(name, ".tiff")) {
        format = Format::Tiff;
    } else if (EndsWith(name, ".ome.zarr")) {
        format = Format::OmeZarr;
    } else if (EndsWith(name, ".png")) {
        format = Format::Png;
    } else if (EndsWith(name, ".pgm")) {
        format = Format::Pgm;
    } else if (EndsWith(name, ".ppm")) {
        format = Format::Ppm;
    } else {
        throw WriteError("cannot tell the image format of " + path + " (use a " + kEndings +
                         " ending)");
    }
    if (!Built(format)) {
        throw WriteError(std::string("this build cannot write ") +
                         (format == Format::OmeZarr ? "OME-Zarr" : "TIFF or PNG") +
                         " files; use .pgm or .ppm instead of " + path);
    }
    return format;
}

void RequireWritable(const std::string& path, unsigned bytesPerPixel, bool stack) {
    const Format format = FormatOf(path);
    if (bytesPerPixel != 1 && bytesPerPixel != 4) {
        throw WriteError("cannot store images of " + std::to_string(bytesPerPixel) +
                         " bytes per pixel");
    }
    const bool colour = bytesPerPixel == 4;
    if ((format == Format::Pgm && colour) || (format == Format::Ppm && !colour)) {
        throw WriteError(std::string("a ") + (colour ? "colour" : "grey") + " image needs a ." +
                         (colour ? "ppm" : "pgm") + " file, not " + path);
    }
    RequireHoldsStack(format, stack, path);
}

std::unique_ptr<ImageWriter> Open(const std::string& path, const StackInfo& info) {
    const Format format = FormatOf(path);
    RequireHoldsStack(format, info.stack, path);
    StackInfo filled = info;
    if (filled.acquisitionDate.empty()) filled.acquisitionDate = NowIso8601();
    switch (format) {
#ifdef IMAGEFILES_WITH_TIFF_PNG
        case Format::Png:
            return OpenPng(path, filled);
        case Format::Tiff:
            return OpenTiff(path, filled);
#endif
#ifdef IMAGEFILES_WITH_ZARR
        case Format::OmeZarr:
            return OpenZarr(path, filled);
#endif
        default:
            return OpenPnm(path, filled, format);
    }
}

std::string DescribeLayout(const ImageView& image) {
    RequireKnownLayout(image);
    return IsColour(image) ? "8-bit RGB" : "8-bit grey";
}

void RequireKnownLayout(const ImageView& image) {
    if (image.bytesPerPixel != 1 && image.bytesPerPixel != 4) {
        throw WriteError("cannot store images of " + std::to_string(image.bytesPerPixel) +
                         " bytes per pixel");
    }
    if (!image.pixels || image.width == 0 || image.height == 0) {
        throw WriteError("the image is empty");
    }
}

void RequireSameLayout(const ImageView& first, const ImageView& image, const std::string& path) {
    RequireKnownLayout(image);
    if (image.width != first.width || image.height != first.height ||
        image.bytesPerPixel != first.bytesPerPixel) {
        throw WriteError("cannot add a " + std::to_string(image.width) + "x" +
                         std::to_string(image.height) + " " + DescribeLayout(image) + " image to " +
                         path + ", a stack of " + std::to_string(first.width) + "x" +
                         std::to_string(first.height) + " " + DescribeLayout(first) + " images");
    }
}

void TakeLayout(ImageView& first, std::uint64_t written, const ImageView& image,
                const std::string& path) {
    if (written > 0) {
        RequireSameLayout(first, image, path);
        return;
    }
    RequireKnownLayout(image);
    first = image;
}

void RequireAddable(const std::string& failure, bool closed, const std::string& path) {
    if (!failure.empty()) throw WriteError(failure);
    if (closed) throw WriteError("cannot add an image to " + path + " after closing it");
}

void InterleavedSamples(const ImageView& image, std::vector<unsigned char>& out) {
    const std::size_t pixels = std::size_t{image.width} * image.height;
    if (!IsColour(image)) {
        out.assign(image.pixels, image.pixels + pixels);
        return;
    }
    out.resize(pixels * 3);
    const unsigned char* in = image.pixels;
    unsigned char* rgb = out.data();
    for (std::size_t i = 0; i < pixels; ++i, in += 4, rgb += 3) {
        rgb[0] = in[2];
        rgb[1] = in[1];
        rgb[2] = in[0];
    }
}

void PlanarSamples(const ImageView& image, std::vector<unsigned char>& out) {
    const std::size_t pixels = std::size_t{image.width} * image.height;
    if (!IsColour(image)) {
        out.assign(image.pixels, image.pixels + pixels);
        return;
    }
    out.resize(pixels * 3);
    unsigned char* red = out.data();
    unsigned char* green = red + pixels;
    unsigned char* blue = green + pixels;
    const unsigned char* in = image.pixels;
    for (std::size_t i = 0; i < pixels; ++i, in += 4) {
        red[i] = in[2];
        green[i] = in[1];
        blue[i] = in[0];
    }
}

std::string KeyValueLines(const KeyValues& pairs) {
    std::string lines;
    for (const auto& [key, value] : pairs) {
        lines += key;
        lines += '=';
        lines += value;
        lines += '\n';
    }
    return lines;
}

std::string NowIso8601() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

}  // namespace imagefiles
