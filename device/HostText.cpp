// Bounded copies of texts into host buffers.
#include "device/HostText.h"

#include <algorithm>
#include <cstring>

void CopyHostText(char* buffer, const std::string& text) {
    if (!buffer) return;
    const size_t length = std::min(text.size(), kHostTextCapacity - 1);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}
