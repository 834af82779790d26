// Normalising, converting and subtracting device times.
#include "host/DeviceTime.h"

#include <cmath>
#include <limits>

namespace {

constexpr int64_t kMicrosPerSecond = 1000000;

// Results beyond the 32-bit range saturate instead of overflowing.
int32_t Clamped(int64_t n) {
    if (n > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (n < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(n);
}

// Casting NaN or an out-of-range double to int32_t is undefined behaviour, so those cases are
// handled before the cast, which drops the fraction toward zero.
int32_t Truncated(double x) {
    if (std::isnan(x)) return 0;
    if (x >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (x <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(x);
}

}  // namespace

// Carries whole seconds out of the microseconds. A negative seconds argument gives zero time, but
// a borrow from zero still yields -1: (0, -1) becomes -1 s, 999999 us.
DeviceTime DeviceTime::Normalized(int32_t sec, int32_t usec) {
    // The sign test looks at the seconds before the borrow below.
    if (sec < 0) return DeviceTime{};
    int64_t seconds = sec;
    int64_t micros = usec;
    if (micros < 0) {
        seconds -= 1;
        micros += kMicrosPerSecond;
    }
    const int64_t carry = micros / kMicrosPerSecond;
    if (carry > 0) {
        seconds += carry;
        micros -= carry * kMicrosPerSecond;
    }
    return DeviceTime{Clamped(seconds), Clamped(micros)};
}

// Both parts truncate toward zero, so a negative input leaves neither part positive: -1500000
// gives -1 s, -500000 us.
DeviceTime DeviceTime::FromMicroseconds(double us) {
    const int32_t seconds = Truncated(us / static_cast<double>(kMicrosPerSecond));
    const int32_t micros = Truncated(us - static_cast<double>(seconds) * kMicrosPerSecond);
    return DeviceTime{seconds, micros};
}

// Widening before subtracting avoids 32-bit overflow. For 5 s 200000 us minus 3 s 700000 us,
// Normalized gets (2, -500000) and returns 1 s 500000 us.
DeviceTime DeviceTime::Difference(const DeviceTime& later, const DeviceTime& earlier) {
    return Normalized(Clamped(static_cast<int64_t>(later.sec) - earlier.sec),
                      Clamped(static_cast<int64_t>(later.usec) - earlier.usec));
}
