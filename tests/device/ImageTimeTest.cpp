// The image buffer's resize forms and device time arithmetic.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <ostream>

#include "device/DeviceTime.h"
#include "device/ImageBuffer.h"

// The operator stands at global scope, where DeviceTime is also named, so that argument-dependent
// lookup finds it from inside gtest. In the unnamed namespace below, it would be missed and a
// failed comparison would print raw bytes.
std::ostream& operator<<(std::ostream& out, const DeviceTime& t) {
    return out << t.sec << " s " << t.usec << " us";
}

namespace {

// ---- ImageBuffer

TEST(ImageBuffer, StartsEmpty) {
    ImageBuffer buffer;
    EXPECT_EQ(buffer.Width(), 0u);
    EXPECT_EQ(buffer.Height(), 0u);
    EXPECT_EQ(buffer.BytesPerPixel(), 0u);
    EXPECT_EQ(buffer.Pixels(), nullptr);
    EXPECT_EQ(buffer.SizeInBytes(), 0u);
}

// The three-argument form sets the whole geometry and leaves the bytes of a reused array alone.
// The two-argument form keeps the stored bytes per pixel and clears the picture. Both reuse the
// array when the new size is no larger.
TEST(ImageBuffer, ResizeFormsFollowTheirOwnRules) {
    ImageBuffer buffer;
    buffer.Resize(4, 2);  // no bytes per pixel yet: an array of zero bytes
    EXPECT_EQ(buffer.BytesPerPixel(), 0u);
    EXPECT_EQ(buffer.Width(), 4u);
    EXPECT_NE(buffer.Pixels(), nullptr);

    buffer.Resize(4, 2, 4);
    ASSERT_EQ(buffer.SizeInBytes(), 32u);
    std::memset(buffer.Pixels(), 0xAB, 32);  // the array holds at least 32 bytes
    const unsigned char* array = buffer.Pixels();

    buffer.Resize(2, 2, 4);  // smaller: same array, same bytes
    EXPECT_EQ(buffer.Pixels(), array);
    // The loop runs past the 16 bytes now reported, up to the 32 that the unchanged array still
    // holds, to show that shrinking writes nothing.
    for (int i = 0; i < 32; ++i) EXPECT_EQ(buffer.Pixels()[i], 0xAB) << i;

    buffer.Resize(2, 2);  // zeroes the first 2 * 2 * 4 bytes only
    EXPECT_EQ(buffer.Pixels(), array);
    EXPECT_EQ(buffer.BytesPerPixel(), 4u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(buffer.Pixels()[i], 0) << i;
    for (int i = 16; i < 32; ++i) EXPECT_EQ(buffer.Pixels()[i], 0xAB) << i;
}

// What survives is the start of the array, not a crop of the picture: a row was 2560 bytes and is
// now 1280, so old row 0 fills new rows 0 and 1.
TEST(ImageBuffer, ShrinkingKeepsTheOldBytes) {
    ImageBuffer buffer;
    buffer.Resize(640, 480, 4);
    const size_t kept = 320 * 240 * 4;
    for (size_t i = 0; i < buffer.SizeInBytes(); ++i) {
        // The cast keeps the low 8 bits, so i = 9 stores 279 - 256 = 23. Neighbouring bytes
        // differ, which makes a shifted copy show up.
        buffer.Pixels()[i] = static_cast<unsigned char>(i * 31);
    }
    buffer.Resize(320, 240, 4);
    EXPECT_EQ(buffer.Width(), 320u);
    EXPECT_EQ(buffer.Height(), 240u);
    for (size_t i = 0; i < kept; ++i) {
        ASSERT_EQ(buffer.Pixels()[i], static_cast<unsigned char>(i * 31)) << i;
    }
}

// Growth is judged by the size of the current picture, not by what the array could hold, so a
// shrink followed by a modest growth gives up the larger array.
TEST(ImageBuffer, GrowingComparesWithTheCurrentGeometry) {
    ImageBuffer buffer;
    buffer.Resize(8, 8, 1);
    buffer.Resize(2, 2, 1);
    // 2 * 2 * 4 > 2 * 2 * 1: a new array of exactly the new size, although the old one held 64
    buffer.Resize(2, 2, 4);
    EXPECT_EQ(buffer.SizeInBytes(), 16u);
    buffer.Resize(4, 4);  // 16 > 4 pixels: new array of 64 bytes, all zero
    for (int i = 0; i < 64; ++i) EXPECT_EQ(buffer.Pixels()[i], 0) << i;
}

TEST(ImageBuffer, TwoArgumentFormZeroesAfterGrowing) {
    ImageBuffer buffer;
    buffer.Resize(1, 1, 3);
    buffer.Resize(10, 10);
    EXPECT_EQ(buffer.SizeInBytes(), 300u);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(buffer.Pixels()[i], 0) << i;
}

// ---- DeviceTime

struct NormalizeCase {
    // The raw pair may be out of range: usec can be negative or exceed a full second.
    int32_t sec, usec;
    DeviceTime expected;
};

class Normalized : public testing::TestWithParam<NormalizeCase> {};

TEST_P(Normalized, Cases) {
    EXPECT_EQ(DeviceTime::Normalized(GetParam().sec, GetParam().usec), GetParam().expected);
}

// Whole seconds are carried out of usec: 2500000 us becomes 2 s and 500000 us. Negative seconds
// turn the entire result into zero, while a zero second count passes that test and may then drop
// to -1 through the borrow.
INSTANTIATE_TEST_SUITE_P(
    Borrow, Normalized,
    testing::Values(NormalizeCase{0, 2500000, {2, 500000}}, NormalizeCase{-1, 5, {0, 0}},
                    NormalizeCase{0, -5000, {-1, 995000}},  // sign test before the borrow
                    NormalizeCase{3, -1, {2, 999999}}, NormalizeCase{3, 999999, {3, 999999}},
                    NormalizeCase{3, 1000000, {4, 0}}, NormalizeCase{0, 0, {0, 0}},
                    NormalizeCase{-5, 2000000, {0, 0}},
                    NormalizeCase{5, -1500000, {4, -500000}},               // borrows once only
                    NormalizeCase{2147483647, 2000000, {2147483647, 0}}));  // saturates

// Seconds and microseconds are subtracted separately: {5, 200} - {3, 700} gives 2 and -500, and
// the borrow makes that {1, 999500}. A negative seconds part yields zero, but equal seconds with
// fewer microseconds yield -1 s plus a positive remainder.
TEST(DeviceTime, DifferenceBorrowCases) {
    EXPECT_EQ(DeviceTime::Difference({5, 200}, {3, 700}), (DeviceTime{1, 999500}));
    EXPECT_EQ(DeviceTime::Difference({3, 100}, {5, 0}), DeviceTime{});
    EXPECT_EQ(DeviceTime::Difference({5, 100}, {5, 300}), (DeviceTime{-1, 999800}));
    EXPECT_EQ(DeviceTime::Difference({3, 750000}, {1, 500000}), (DeviceTime{2, 250000}));
    EXPECT_EQ(DeviceTime::Difference({7, 0}, {7, 0}), DeviceTime{});
}

TEST(DeviceTime, DifferenceOfExtremesDoesNotOverflow) {
    const int32_t max = std::numeric_limits<int32_t>::max();
    const int32_t min = std::numeric_limits<int32_t>::min();
    // Each part saturates before the carry: the usec difference of 4294967295 is cut to
    // 2147483647, which leaves 483647 after 2147 whole seconds. Without the cut, 967295 would
    // remain.
    EXPECT_EQ(DeviceTime::Difference({max, max}, {min, min}), (DeviceTime{max, 483647}));
    // A wrapped 32-bit subtraction would give 1 s here instead of zero.
    EXPECT_EQ(DeviceTime::Difference({min, 0}, {max, 0}), DeviceTime{});
}

// Both parts truncate toward zero and share the sign of the input, so negative times are kept here
// rather than turned into zero. Casting NaN or an out-of-range double to an integer is undefined
// in C++, hence the cases with 1e30 and NaN.
TEST(DeviceTime, FromMicroseconds) {
    EXPECT_EQ(DeviceTime::FromMicroseconds(1500000.0), (DeviceTime{1, 500000}));
    EXPECT_EQ(DeviceTime::FromMicroseconds(999.9), (DeviceTime{0, 999}));
    EXPECT_EQ(DeviceTime::FromMicroseconds(0.0), DeviceTime{});
    EXPECT_EQ(DeviceTime::FromMicroseconds(-1500000.0), (DeviceTime{-1, -500000}));
    EXPECT_EQ(DeviceTime::FromMicroseconds(1e30).sec, std::numeric_limits<int32_t>::max());
    EXPECT_EQ(DeviceTime::FromMicroseconds(-1e30).sec, std::numeric_limits<int32_t>::min());
    EXPECT_EQ(DeviceTime::FromMicroseconds(std::numeric_limits<double>::quiet_NaN()), DeviceTime{});
}

TEST(DeviceTime, ComparesBySecondsThenMicroseconds) {
    // The earliest time has the largest microsecond part, so a comparison that looked at usec
    // first would fail.
    const DeviceTime a{1, 999999}, b{2, 0}, c{2, 1};
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_GT(c, a);
    EXPECT_LE(b, b);
    EXPECT_GE(b, b);
    EXPECT_NE(a, b);
    EXPECT_EQ(b, (DeviceTime{2, 0}));
}

}  // namespace
