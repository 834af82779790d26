// Copying texts into the fixed-size buffers the host hands to the device.
#pragma once

#include <cstddef>
#include <string>

// Every text buffer the host passes holds this many bytes, the terminating NUL included.
constexpr size_t kHostTextCapacity = 1024;

// Copies at most kHostTextCapacity - 1 bytes of `text` and a terminating NUL into `buffer`;
// a longer text is cut. A null buffer is left alone.
void CopyHostText(char* buffer, const std::string& text);

// The text of a possibly null C string: null reads as the empty text.
inline std::string TextOrEmpty(const char* text) {
    return text ? std::string(text) : std::string();
}
