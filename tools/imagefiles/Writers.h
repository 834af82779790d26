// What the format writers share inside the library.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/imagefiles/ImageWriter.h"

namespace imagefiles {

inline bool IsColour(const ImageView& image) { return image.bytesPerPixel == 4; }
inline unsigned SamplesPerPixel(const ImageView& image) { return IsColour(image) ? 3 : 1; }
inline std::size_t SampleBytes(const ImageView& image) {
    return std::size_t{image.width} * image.height * SamplesPerPixel(image);
}

// `text` with the ASCII letters in lower case, whatever the locale.
std::string Lower(std::string text);
bool EndsWith(const std::string& text, const std::string& ending);

// Throws WriteError for an empty image or a pixel layout no writer handles.
void RequireKnownLayout(const ImageView& image);
// Throws WriteError when `image` differs in size or layout from the stack's first image.
void RequireSameLayout(const ImageView& first, const ImageView& image, const std::string& path);
// The first image of a stack (`written` is 0) sets `first`; every later one must match it.
// Throws WriteError as the two checks above do.
void TakeLayout(ImageView& first, std::uint64_t written, const ImageView& image,
                const std::string& path);
// What every Add of a stack starts with: throws WriteError after a failed write (`failure`
// holds its reason) or once the writer is closed.
void RequireAddable(const std::string& failure, bool closed, const std::string& path);

// Interleaved samples as files hold them: grey unchanged; red, green, blue for the camera's
// blue, green, red, unused. `out` is resized to SampleBytes(image).
void InterleavedSamples(const ImageView& image, std::vector<unsigned char>& out);
// Planar samples for colour: all red, then all green, then all blue.
void PlanarSamples(const ImageView& image, std::vector<unsigned char>& out);

// `text` as valid UTF-8: every byte that is not part of a well-formed UTF-8 sequence becomes the
// four characters \xNN (its value in hex), so nothing is lost and no reader stumbles on it.
std::string ValidUtf8(const std::string& text);

// `text` in 7-bit ASCII, as TIFF's ASCII fields hold it: a character beyond ASCII becomes \uXXXX
// (\UXXXXXXXX beyond U+FFFF) and a byte that is not UTF-8 \xNN, all in lower-case hex.
std::string AsciiText(const std::string& text);

// "name=value" lines, one per pair, a line feed after each.
std::string KeyValueLines(const KeyValues& pairs);
// The wall clock now in ISO 8601, UTC, to the second.
std::string NowIso8601();

std::unique_ptr<ImageWriter> OpenPnm(const std::string& path, const StackInfo& info, Format format);
#ifdef IMAGEFILES_WITH_TIFF_PNG
std::unique_ptr<ImageWriter> OpenPng(const std::string& path, const StackInfo& info);
std::unique_ptr<ImageWriter> OpenTiff(const std::string& path, const StackInfo& info);
#endif
#ifdef IMAGEFILES_WITH_ZARR
std::unique_ptr<ImageWriter> OpenZarr(const std::string& path, const StackInfo& info);
#endif

}  // namespace imagefiles
