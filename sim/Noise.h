// A seeded table of normally distributed noise and the fast hash that picks where to read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace brcamsim {

// splitmix64: a fast, well-mixed 64-bit hash; also the generator behind the table.
inline uint64_t Mix64(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

class NoiseTable {
public:
    static constexpr std::size_t kSize = std::size_t{1} << 17;
    static constexpr std::size_t kMask = kSize - 1;
    static constexpr int kOne = 4096;  // a standard deviation of 1 reads as 4096

    explicit NoiseTable(uint64_t seed);

    uint64_t Seed() const { return seed_; }
    const int16_t* Samples() const { return samples_.data(); }

private:
    uint64_t seed_;
    std::vector<int16_t> samples_;
};

}  // namespace brcamsim
