// Choosing a writer by the file's name, and the helpers the writers share.
#include "tools/imagefiles/ImageWriter.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "tools/imagefiles/Colour.h"
#include "tools/imagefiles/Writers.h"

namespace imagefiles {

// Works on its own copy and changes only the bytes A to Z, so the bytes of a UTF-8 name beyond
// ASCII pass through untouched.
std::string Lower(std::string text) {
    // Not std::tolower: in a Turkish locale it leaves 'I' as it is.
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The size test must come first: for a text shorter than the ending the subtraction would wrap
// round and compare would throw std::out_of_range.
bool EndsWith(const std::string& text, const std::string& ending) {
    return text.size() >= ending.size() &&
           text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

namespace {

const char* kEndings = ".tif, .tiff, .ome.tif, .ome.tiff, .ome.zarr, .png, .pgm or .ppm";

// Must agree with the switch in Open, which uses the same macros: a format reported as built here
// but without a case there would fall through to the PNM writer.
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

// Looks at the name only, never at the disk. Case and trailing separators do not count, since a
// store is a folder: "Run.OME.ZARR/" becomes "run.ome.zarr" and gives OmeZarr.
Format FormatOf(const std::string& path) {
    std::string name = Lower(path);
    while (name.size() > 1 && (name.back() == '/' || name.back() == '\\')) name.pop_back();
    Format format;
    // Covers .ome.tif and .ome.tiff as well, which end the same way. A plain .zarr, by contrast,
    // matches no branch and is refused.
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
    // Tested after the ending is recognised, so that a known format this build lacks gets a
    // message of its own.
    if (!Built(format)) {
        throw WriteError(std::string("this build cannot write ") +
                         (format == Format::OmeZarr ? "OME-Zarr" : "TIFF or PNG") +
                         " files; use .pgm or .ppm instead of " + path);
    }
    return format;
}

// Checks in order the name, the pixel size, whether the two go together, and last the stack, so
// the first problem found is the one reported.
void RequireWritable(const std::string& path, unsigned bytesPerPixel, bool stack) {
    const Format format = FormatOf(path);
    if (bytesPerPixel != 1 && bytesPerPixel != 4) {
        throw WriteError("cannot store images of " + std::to_string(bytesPerPixel) +
                         " bytes per pixel");
    }
    const bool colour = bytesPerPixel == 4;
    // Of the two PNM formats, PGM holds grey only and PPM colour only; the other formats take
    // either.
    if ((format == Format::Pgm && colour) || (format == Format::Ppm && !colour)) {
        throw WriteError(std::string("a ") + (colour ? "colour" : "grey") + " image needs a ." +
                         (colour ? "ppm" : "pgm") + " file, not " + path);
    }
    RequireHoldsStack(format, stack, path);
}

// Repeats the name and stack checks of RequireWritable, so a caller that skipped it is still
// refused before any writer is made. The pixel layout is not known yet and is left to the first
// image.
std::unique_ptr<ImageWriter> Open(const std::string& path, const StackInfo& info) {
    const Format format = FormatOf(path);
    RequireHoldsStack(format, info.stack, path);
    // A copy, so that filling in the date leaves the caller's StackInfo as it was.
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
        // Only Pgm and Ppm arrive here: FormatOf has already thrown for a format whose case is
        // compiled out.
        default:
            return OpenPnm(path, filled, format);
    }
}

// The check comes first so that a size such as 2 bytes per pixel throws instead of being described
// as one of the two layouts. An empty image throws too.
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

// Needs a `first` that TakeLayout has filled, since DescribeLayout throws for an empty one. The
// new image is checked on its own first, so an unknown pixel size is reported as that and not as a
// mismatch.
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

// The first image sets the layout for the rest. While `written` is 0 each valid image replaces
// `first`, so if the first write fails the next image may still choose another layout.
void TakeLayout(ImageView& first, std::uint64_t written, const ImageView& image,
                const std::string& path) {
    if (written > 0) {
        RequireSameLayout(first, image, path);
        return;
    }
    RequireKnownLayout(image);
    // Copies the pointer, not the pixels. Later checks use only the sizes and whether the pointer
    // is null, so the caller's buffer need not outlive the call for them.
    first = image;
}

// The earlier failure is tested before `closed`, so the original reason is repeated even after
// closing.
void RequireAddable(const std::string& failure, bool closed, const std::string& path) {
    if (!failure.empty()) throw WriteError(failure);
    if (closed) throw WriteError("cannot add an image to " + path + " after closing it");
}

void InterleavedSamples(const ImageView& image, std::vector<unsigned char>& out) {
    // Widened before multiplying: 70000 x 70000 is 4.9 billion pixels, more than 32 bits hold.
    // Rows are taken to follow each other without padding.
    const std::size_t pixels = std::size_t{image.width} * image.height;
    if (!IsColour(image)) {
        out.assign(image.pixels, image.pixels + pixels);
        return;
    }
    out.resize(pixels * 3);
    BgraToRgb(image.pixels, out.data(), pixels);
}

// For a colour image of 2 pixels `out` gets 6 bytes: red at 0, green at 2 and blue at 4. Grey has
// one plane and is copied as it is.
void PlanarSamples(const ImageView& image, std::vector<unsigned char>& out) {
    const std::size_t pixels = std::size_t{image.width} * image.height;
    if (!IsColour(image)) {
        out.assign(image.pixels, image.pixels + pixels);
        return;
    }
    out.resize(pixels * 3);
    BgraToRgbPlanes(image.pixels, out.data(), out.data() + pixels, out.data() + 2 * pixels, pixels);
}

namespace {

// True when every byte of `text` is below 0x80.
bool IsAscii(const std::string& text) {
    for (const char c : text) {
        // The cast matters where char is signed: bytes from 0x80 up would be negative and pass as
        // ASCII.
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// The length of the well-formed UTF-8 sequence at `at`, or 0 when there is none.
std::size_t Utf8SequenceAt(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;  // the allowed range of the second byte
    // 0x80 to 0xbf are continuation bytes, and 0xc0 and 0xc1 could start only overlong forms of
    // ASCII, so none of them is a lead byte.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;   // no overlong forms
        if (lead == 0xed) high = 0x9f;  // no surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        // A smaller second byte would be an overlong form of a character that fits in three bytes.
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;  // nothing past U+10FFFF
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (at + length > text.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xbf) return 0;
    }
    return length;
}

// Appends `value` as `digitCount` lower-case hex digits.
void AppendHex(std::string& out, std::uint32_t value, int digitCount) {
    static const char digits[] = "0123456789abcdef";
    // Goes from the highest digit down: 0x2f with two digits gives '2' at shift 4, then 'f' at
    // shift 0.
    for (int shift = 4 * (digitCount - 1); shift >= 0; shift -= 4)
        out += digits[(value >> shift) & 15];
}

// `text` with every byte that is not part of a well-formed UTF-8 sequence as \xNN; with
// `asciiOnly`, every character beyond ASCII as \uXXXX or \UXXXXXXXX too.
std::string Escaped(const std::string& text, bool asciiOnly) {
    // ASCII needs no escape in either mode. Backslashes already in the text are not doubled, so
    // the escapes cannot be reliably turned back.
    if (IsAscii(text)) return text;
    std::string out;
    out.reserve(text.size() + 16);
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const std::size_t length = Utf8SequenceAt(text, at);
        if (length == 0) {
            out += "\\x";
            AppendHex(out, lead, 2);
            // Steps over one byte only, so a valid character right after a bad byte is still
            // recognised.
            ++at;
        } else if (length == 1 || !asciiOnly) {
            out.append(text, at, length);
            at += length;
        } else {
            // The code point: the lead byte's payload, then six bits from each continuation byte.
            std::uint32_t point = lead & (0x7f >> length);
            for (std::size_t i = 1; i < length; ++i) {
                point = (point << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3f);
            }
            at += length;
            out += point > 0xffff ? "\\U" : "\\u";
            AppendHex(out, point, point > 0xffff ? 8 : 4);
        }
    }
    return out;
}

}  // namespace

std::string ValidUtf8(const std::string& text) { return Escaped(text, false); }

std::string AsciiText(const std::string& text) { return Escaped(text, true); }

// Keeps the order and any repeated keys. Nothing is escaped, so a newline inside a value starts a
// new line in the result.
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
    // The Windows function takes its arguments the other way round from gmtime_r. Both fill the
    // caller's own struct, so calls on several threads do not share a buffer.
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    char text[32];
    // UTC in whole seconds, hence the literal Z; a four-digit year gives 20 characters, well
    // within the buffer.
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

}  // namespace imagefiles
