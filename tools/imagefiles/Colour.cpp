// Colour conversion: SSSE3 byte shuffles on x86-64 where the processor has them, a byte loop
// elsewhere and for the last few pixels.
#include "tools/imagefiles/Colour.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define IMAGEFILES_SHUFFLE 1
#endif

namespace imagefiles {

namespace {

void BgraToRgbBytewise(const std::uint8_t* bgra, std::uint8_t* rgb, std::size_t pixelCount) {
    for (std::size_t i = 0; i < pixelCount; ++i, bgra += 4, rgb += 3) {
        const std::uint8_t blue = bgra[0], green = bgra[1], red = bgra[2];
        rgb[0] = red;
        rgb[1] = green;
        rgb[2] = blue;
    }
}

void BgraToRgbPlanesBytewise(const std::uint8_t* bgra, std::uint8_t* red, std::uint8_t* green,
                             std::uint8_t* blue, std::size_t pixelCount) {
    for (std::size_t i = 0; i < pixelCount; ++i, bgra += 4) {
        blue[i] = bgra[0];
        green[i] = bgra[1];
        red[i] = bgra[2];
    }
}

#ifdef IMAGEFILES_SHUFFLE
bool HasShuffle() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}

// Sixteen pixels per step: four shuffles give four groups of 12 wanted bytes, which three
// 16-byte stores write whole. In place is safe: a step reads its 64 bytes before it writes its
// 48, all of them below the next step's input.
__attribute__((target("ssse3"))) std::size_t BgraToRgbShuffled(const std::uint8_t* bgra,
                                                               std::uint8_t* rgb,
                                                               std::size_t pixelCount) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    std::size_t i = 0;
    for (; i + 16 <= pixelCount; i += 16, bgra += 64, rgb += 48) {
        const __m128i a =
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bgra)), order);
        const __m128i b =
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bgra + 16)), order);
        const __m128i c =
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bgra + 32)), order);
        const __m128i d =
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bgra + 48)), order);
        // a: 12 bytes, then b's first 4; b's other 8 then c's first 8; c's last 4 then d's 12.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rgb), _mm_or_si128(a, _mm_slli_si128(b, 12)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rgb + 16),
                         _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rgb + 32),
                         _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4)));
    }
    return i;
}

// Sixteen pixels per step: each group of four is sorted into its blues, greens, reds and
// unused bytes, and the four groups are transposed into one vector per plane.
__attribute__((target("ssse3"))) std::size_t BgraToRgbPlanesShuffled(const std::uint8_t* bgra,
                                                                     std::uint8_t* red,
                                                                     std::uint8_t* green,
                                                                     std::uint8_t* blue,
                                                                     std::size_t pixelCount) {
    const __m128i order = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    std::size_t i = 0;
    for (; i + 16 <= pixelCount; i += 16, bgra += 64) {
        const auto* in = reinterpret_cast<const __m128i*>(bgra);
        const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(in), order);
        const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(in + 1), order);
        const __m128i c = _mm_shuffle_epi8(_mm_loadu_si128(in + 2), order);
        const __m128i d = _mm_shuffle_epi8(_mm_loadu_si128(in + 3), order);
        const __m128i blueGreenLow = _mm_unpacklo_epi32(a, b);  // b0-3 b4-7 g0-3 g4-7
        const __m128i blueGreenHigh = _mm_unpacklo_epi32(c, d);
        const __m128i redLow = _mm_unpackhi_epi32(a, b);  // r0-3 r4-7, unused
        const __m128i redHigh = _mm_unpackhi_epi32(c, d);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(blue + i),
                         _mm_unpacklo_epi64(blueGreenLow, blueGreenHigh));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(green + i),
                         _mm_unpackhi_epi64(blueGreenLow, blueGreenHigh));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(red + i), _mm_unpacklo_epi64(redLow, redHigh));
    }
    return i;
}
#endif

}  // namespace

void BgraToRgb(const std::uint8_t* bgra, std::uint8_t* rgb, std::size_t pixelCount) {
    std::size_t done = 0;
#ifdef IMAGEFILES_SHUFFLE
    if (HasShuffle()) done = BgraToRgbShuffled(bgra, rgb, pixelCount);
#endif
    BgraToRgbBytewise(bgra + 4 * done, rgb + 3 * done, pixelCount - done);
}

void BgraToRgbPlanes(const std::uint8_t* bgra, std::uint8_t* red, std::uint8_t* green,
                     std::uint8_t* blue, std::size_t pixelCount) {
    std::size_t done = 0;
#ifdef IMAGEFILES_SHUFFLE
    if (HasShuffle()) done = BgraToRgbPlanesShuffled(bgra, red, green, blue, pixelCount);
#endif
    BgraToRgbPlanesBytewise(bgra + 4 * done, red + done, green + done, blue + done,
                            pixelCount - done);
}

}  // namespace imagefiles
