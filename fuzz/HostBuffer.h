// Text buffers of exactly the host's size, so that the sanitizer sees any write past the end.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

// The host hands the device text buffers of 1024 bytes. Each one here is a heap block of exactly
// that size, filled with a marker byte, so a write past its end is a sanitizer report and a text
// left without its terminating zero is caught by RequireTerminated.
class HostBuffer {
public:
    static constexpr std::size_t kBytes = 1024;

    HostBuffer() : bytes(new char[kBytes]) { std::memset(bytes.get(), 'X', kBytes); }
    char* Data() { return bytes.get(); }

    // The device promised a zero-terminated text of at most 1023 characters.
    void RequireTerminated() const {
        if (std::memchr(bytes.get(), '\0', kBytes) == nullptr) std::abort();
    }

private:
    std::unique_ptr<char[]> bytes;
};
