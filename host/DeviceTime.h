// A point or span of time in whole seconds and microseconds, as the host's clock gives it
// (HostCallback::CurrentTime). Part of the host interface; device/DeviceTime.h is its other
// path.
#pragma once

#include <cstdint>

struct DeviceTime {
    int32_t sec = 0;
    int32_t usec = 0;
    static DeviceTime Normalized(int32_t sec, int32_t usec);
    static DeviceTime FromMicroseconds(double us);
    static DeviceTime Difference(const DeviceTime& later, const DeviceTime& earlier);

    friend bool operator==(const DeviceTime& a, const DeviceTime& b) {
        return a.sec == b.sec && a.usec == b.usec;
    }
    friend bool operator!=(const DeviceTime& a, const DeviceTime& b) { return !(a == b); }
    friend bool operator<(const DeviceTime& a, const DeviceTime& b) {
        return a.sec < b.sec || (a.sec == b.sec && a.usec < b.usec);
    }
    friend bool operator>(const DeviceTime& a, const DeviceTime& b) { return b < a; }
    friend bool operator<=(const DeviceTime& a, const DeviceTime& b) { return !(b < a); }
    friend bool operator>=(const DeviceTime& a, const DeviceTime& b) { return !(a < b); }
};
