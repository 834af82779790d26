// A seeded table of normally distributed noise and the fast hash that picks where to read it.
#include "sim/Noise.h"

#include <algorithm>
#include <cmath>

namespace brcamsim {

NoiseTable::NoiseTable(uint64_t seed) : seed_(seed), samples_(kSize) {
    constexpr double kTwoPi = 6.28318530717958647692;
    uint64_t state = seed;
    auto uniform = [&state] {
        state = Mix64(state);
        return ((state >> 11) + 0.5) * (1.0 / 9007199254740992.0);  // (0, 1)
    };
    for (std::size_t i = 0; i < kSize; i += 2) {
        // Box-Muller gives two independent normal samples per pair of uniforms.
        const double radius = std::sqrt(-2.0 * std::log(uniform()));
        const double angle = kTwoPi * uniform();
        const double pair[2] = {radius * std::cos(angle), radius * std::sin(angle)};
        for (int k = 0; k < 2; ++k) {
            const double scaled = std::clamp(pair[k] * kOne, -32767.0, 32767.0);
            samples_[i + k] = static_cast<int16_t>(std::lround(scaled));
        }
    }
}

}  // namespace brcamsim
