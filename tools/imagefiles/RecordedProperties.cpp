// Reading back the camera's properties recorded in the files the writers make.
#include "tools/imagefiles/RecordedProperties.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "tools/imagefiles/Writers.h"

#ifdef IMAGEFILES_WITH_TIFF_PNG
#include <png.h>
#include <tiffio.h>

#include <csetjmp>
#include <cstdarg>
#endif
#ifdef IMAGEFILES_WITH_ZARR
#include <nlohmann/json.hpp>
#endif

namespace imagefiles {

namespace {

// Reads camera properties back as key and value pairs, with one reader for each supported format.
// ReadRecordedProperties picks the reader from the path. Each reader opens the file, pulls out the
// text or JSON that holds the properties, and returns the pairs in the order it meets them. The
// library readers collect error messages in a local string, so the exception can say what the
// library objected to. Fail turns a failure into a ReadError naming the path; since it never
// returns, code after a failed check can rely on that check.
[[noreturn]] void Fail(const std::string& path, const std::string& why) {
    throw ReadError("cannot read the camera's properties from " + path + ": " + why);
}

// Reading OME-TIFF descriptions and PNG texts, in a build that writes them.
#ifdef IMAGEFILES_WITH_TIFF_PNG
// The map annotation the OME-XML writer gives the camera's properties.
constexpr const char* kPropertiesNamespace = "Namespace=\"brenlo.camera-properties\"";
// A PNG keyword given to a property whose frame tag of the same name has another value.
constexpr const char* kPropertySuffix = " (property)";

// One code point as UTF-8.
std::string Utf8Of(unsigned long point) {
    std::string out;
    if (point < 0x80) {
        // Above 0x7f the lead byte holds the top bits and each following byte holds six more. For
        // example, 0xe9 becomes 0xc3 0xa9, and 0x20ac becomes 0xe2 0x82 0xac.
        out += static_cast<char>(point);
    } else if (point < 0x800) {
        out += static_cast<char>(0xc0 | (point >> 6));
        out += static_cast<char>(0x80 | (point & 0x3f));
    } else if (point < 0x10000) {
        out += static_cast<char>(0xe0 | (point >> 12));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (point & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (point >> 18));
        out += static_cast<char>(0x80 | ((point >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (point & 0x3f));
    }
    return out;
}

// XML text with its five named entities and character references replaced.
std::string XmlUnescaped(const std::string& text) {
    std::string out;
    // A single pass: replaced text is not scanned again, so "&amp;lt;" gives "&lt;" and not "<".
    for (std::size_t at = 0; at < text.size();) {
        if (text[at] != '&') {
            out += text[at++];
            continue;
        }
        const std::size_t end = text.find(';', at);
        // An ampersand with no semicolon after it starts no entity, so the rest is kept as it
        // stands.
        if (end == std::string::npos) {
            out += text.substr(at);
            break;
        }
        const std::string entity = text.substr(at + 1, end - at - 1);
        if (entity == "amp") {
            out += '&';
        } else if (entity == "lt") {
            out += '<';
        } else if (entity == "gt") {
            out += '>';
        } else if (entity == "quot") {
            out += '"';
        } else if (entity == "apos") {
            out += '\'';
        } else if (entity.size() > 1 && entity[0] == '#') {
            // The number starts after "#" or "#x": "&#65;" and "&#x41;" both give "A".
            const bool hex = entity[1] == 'x' || entity[1] == 'X';
            out += Utf8Of(std::strtoul(entity.c_str() + (hex ? 2 : 1), nullptr, hex ? 16 : 10));
        } else {
            // An unknown entity stays in the text, with its ampersand and semicolon.
            out += text.substr(at, end - at + 1);
        }
        at = end + 1;
    }
    return out;
}

// The <M K="...">...</M> entries of the camera-properties annotation of an OME-XML document.
KeyValues PropertiesInOmeXml(const std::string& xml, const std::string& path) {
    const std::size_t annotation = xml.find(kPropertiesNamespace);
    if (annotation == std::string::npos) Fail(path, "its OME-XML has no camera properties");
    // Entries past this closing tag belong to something else. If the tag is absent, `end` is npos
    // and the loop runs until no entry is left.
    const std::size_t end = xml.find("</MapAnnotation>", annotation);
    KeyValues properties;
    for (std::size_t at = xml.find("<M K=\"", annotation); at < end; at = xml.find("<M K=\"", at)) {
        // Six is the length of the searched text up to and including the key's opening quote.
        const std::size_t keyStart = at + 6;
        const std::size_t keyEnd = xml.find('"', keyStart);
        const std::size_t valueStart = xml.find('>', keyEnd);
        const std::size_t valueEnd = xml.find("</M>", valueStart);
        // A search started at npos returns npos, so a missing '>' shows up in `valueEnd` as well.
        // A cut-off entry ends the loop, and the entries before it are kept.
        if (keyEnd == std::string::npos || valueEnd == std::string::npos) break;
        properties.emplace_back(
            XmlUnescaped(xml.substr(keyStart, keyEnd - keyStart)),
            XmlUnescaped(xml.substr(valueStart + 1, valueEnd - valueStart - 1)));
        at = valueEnd;
    }
    return properties;
}

// `user` is the string given when the handler was set. A later error replaces an earlier one, and
// text beyond the buffer is cut off. Returning 1 tells libtiff that the error is dealt with, so
// its global handler is not called.
int KeepTiffError(TIFF*, void* user, const char* module, const char* format, va_list arguments) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    *static_cast<std::string*>(user) = std::string(module ? module : "libtiff") + ": " + text;
    return 1;
}

// Returning 1 keeps warnings from reaching libtiff's global handler.
int IgnoreTiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

KeyValues ReadTiffProperties(const std::string& path) {
    std::string message;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, KeepTiffError, &message);
    TIFFOpenOptionsSetWarningHandlerExtR(options, IgnoreTiffWarning, nullptr);
    TIFF* tiff = TIFFOpenExt(path.c_str(), "r", options);
    // The open file has its own copy of the handlers, so the options can go whether or not opening
    // worked.
    TIFFOpenOptionsFree(options);
    if (!tiff) Fail(path, message.empty() ? "not a TIFF file" : message);
    char* description = nullptr;
    std::string xml;
    if (TIFFGetField(tiff, TIFFTAG_IMAGEDESCRIPTION, &description) && description) {
        // libtiff owns the description's memory, so the text is copied before TIFFClose frees it.
        xml = description;
    }
    TIFFClose(tiff);
    if (xml.empty()) Fail(path, "its first page has no OME-XML");
    return PropertiesInOmeXml(xml, path);
}

// Latin-1 text (a tEXt chunk's) as UTF-8.
std::string Latin1ToUtf8(const char* text, std::size_t length) {
    std::string out;
    // Latin-1 bytes equal their code points. Without the cast, a byte such as 0xe9 would be
    // negative where char is signed and turn into a huge code point.
    for (std::size_t i = 0; i < length; ++i) out += Utf8Of(static_cast<unsigned char>(text[i]));
    return out;
}

// Owns the libpng structures and the file, so that each way out of ReadPngProperties, including a
// throw, releases them. Members still null are skipped.
struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::FILE* file = nullptr;
    ~PngReader() {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        if (file) std::fclose(file);
    }
};

// libpng requires that its error handler does not return. The message is copied first, because the
// jump abandons the libpng calls it came from.
void PngFailed(png_structp png, png_const_charp message) {
    *static_cast<std::string*>(png_get_error_ptr(png)) = message;
    std::longjmp(png_jmpbuf(png), 1);
}

void PngWarned(png_structp, png_const_charp) {}

KeyValues ReadPngProperties(const std::string& path) {
    PngReader reader;
    std::string message;
    reader.file = std::fopen(path.c_str(), "rb");
    if (!reader.file) Fail(path, "cannot open it");
    reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &message, PngFailed, PngWarned);
    if (reader.png) reader.info = png_create_info_struct(reader.png);
    if (!reader.png || !reader.info) Fail(path, "out of memory");
    KeyValues pairs;
    // Must come before the libpng calls below: an error in one of them jumps back here with a
    // nonzero result. Fail then throws from this function, so `reader` is still cleaned up.
    if (setjmp(png_jmpbuf(reader.png))) Fail(path, message.empty() ? "not a PNG file" : message);
    png_init_io(reader.png, reader.file);
    // Reads the chunks ahead of the image data; no pixels are decoded.
    png_read_info(reader.png, reader.info);
    png_textp texts = nullptr;
    const int count = png_get_text(reader.png, reader.info, &texts, nullptr);
    for (int i = 0; i < count; ++i) {
        const png_text& text = texts[i];
        // Only iTXt chunks, compressed or not, carry UTF-8; tEXt and zTXt are Latin-1. Each kind
        // also has its own length field, while keywords are Latin-1 in all of them.
        const bool utf8 = text.compression == PNG_ITXT_COMPRESSION_NONE ||
                          text.compression == PNG_ITXT_COMPRESSION_zTXt;
        const std::string key = Latin1ToUtf8(text.key, std::char_traits<char>::length(text.key));
        const std::string value = utf8 ? std::string(text.text, text.itxt_length)
                                       : Latin1ToUtf8(text.text, text.text_length);
        pairs.emplace_back(key, value);
    }
    // A property kept apart from a tag of the same name takes that name back.
    const std::string suffix = kPropertySuffix;
    // Loops over a copy because the inner loop changes values in `pairs`. With "Gain" = "4" and
    // "Gain (property)" = "2", "Gain" becomes "2" in its old position, and the suffixed pair is
    // dropped below.
    for (const auto& [key, value] : KeyValues(pairs)) {
        if (key.size() <= suffix.size() || !EndsWith(key, suffix)) continue;
        const std::string name = key.substr(0, key.size() - suffix.size());
        for (auto& pair : pairs) {
            if (pair.first == name) pair.second = value;
        }
    }
    KeyValues properties;
    for (const auto& pair : pairs) {
        if (!EndsWith(pair.first, suffix)) properties.push_back(pair);
    }
    return properties;
}
#endif

#ifdef IMAGEFILES_WITH_ZARR
KeyValues ReadZarrProperties(const std::string& path) {
    std::ifstream in(path + "/.zattrs", std::ios::binary);
    if (!in) Fail(path, "it has no .zattrs (not an OME-Zarr store written by brcam)");
    std::ostringstream text;
    text << in.rdbuf();
    nlohmann::ordered_json attributes;
    try {
        // The ordered JSON type keeps keys in file order; the default one would sort them.
        attributes = nlohmann::ordered_json::parse(text.str());
    } catch (const nlohmann::ordered_json::parse_error& e) {
        Fail(path, std::string(".zattrs is not JSON (") + e.what() + ")");
    }
    const auto acquisition = attributes.find("acquisition");
    // The checks run left to right, so `acquisition` is used only once it is known to exist and to
    // be an object.
    if (acquisition == attributes.end() || !acquisition->is_object() ||
        !acquisition->contains("properties") || !(*acquisition)["properties"].is_object()) {
        Fail(path, "its attributes hold no camera properties");
    }
    KeyValues properties;
    for (const auto& [key, value] : (*acquisition)["properties"].items()) {
        // dump() would put quotes around a string, so strings are taken directly; other values
        // become their JSON text, such as 5 or true.
        properties.emplace_back(key, value.is_string() ? value.get<std::string>() : value.dump());
    }
    return properties;
}
#endif

}  // namespace

KeyValues ReadRecordedProperties(const std::string& path) {
    Format format;
    try {
        // FormatOf reports a path it rejects with WriteError, which is turned into ReadError so
        // that callers have one type to catch.
        format = FormatOf(path);
    } catch (const WriteError& e) {
        Fail(path, e.what());
    }
    switch (format) {
#ifdef IMAGEFILES_WITH_TIFF_PNG
        case Format::Tiff:
            return ReadTiffProperties(path);
        case Format::Png:
            return ReadPngProperties(path);
#endif
#ifdef IMAGEFILES_WITH_ZARR
        case Format::OmeZarr:
            return ReadZarrProperties(path);
#endif
        // Formats whose case is compiled out of this build end up here too.
        default:
            Fail(path, "a file of this kind records no camera properties");
    }
}

}  // namespace imagefiles
