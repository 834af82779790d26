// Status texts of the device base, the limits message and the number-to-text buffer.
#include <cstdint>
#include <cstdio>
#include <locale>
#include <sstream>

#include "device/DeviceBase.h"

// Supplies the device base's built-in status texts and turns codes and numbers into text.
// DefaultErrorTexts builds a fresh map on each call, and its codes have gaps such as 13 and 15, so
// a lookup has to cope with a missing code. The stream-based functions return strings of their
// own, while IntegerToText and RealToText share one buffer per thread.
std::map<int, std::string> DefaultErrorTexts() {
    return {
        {1, "Unknown error in the device"},
        {2, "Invalid property name encountered"},
        {3, "Invalid property value"},
        {4, "Duplicate property names are not allowed"},
        {5, "Invalid property type"},
        {6, "Native module failed to load"},
        {7, "Unsupported data format encountered"},
        {8, "Device adapter inconsistent with the actual device"},
        {9, "Device not supported by the adapter"},
        {10, "Label not defined"},
        {11, "Unsupported device command"},
        {12, "Invalid state (position) requested"},
        {14, "Serial command failed.  Is the device connected to the serial port?"},
        {16,
         "Unexpected response from serial port. Is the device connected to the correct serial "
         "port?"},
        {20, "Position label already in use"},
        {23, "Requested channel is not defined."},
        {24,
         "Specified property limits are not valid. Either the property already has a set of "
         "discrete values, or the range is invalid"},
        {30,
         "Camera is busy acquiring images.  Stop camera activity before changing this property"},
        {32, "The device can not set this property at this moment"},
        {34, "t.b.d."},
        {35, "Unable to communicate with the device."},
        {36, "Parent module (Hub) is not available or defined for this device!"},
        {37, "Duplicate Device Library Name"},
        {38, "This property is not sequenceable"},
        {39, "Sequence is too large for this device"},
        {41, "This command has not yet been implemented for this devce."},
    };
}

std::string GenericErrorText(int code) {
    std::ostringstream text;
    // The classic locale keeps the text the same whatever the global locale is; a grouping locale
    // could otherwise turn 12345 into 12,345.
    text.imbue(std::locale::classic());
    // The cast shows a negative code as its 32-bit pattern: -1 gives "Error code -1 (ffffffff
    // hex)", and 10 gives "(a hex)".
    text << "Error code " << code << " (" << std::hex << static_cast<uint32_t>(code) << " hex)";
    return text.str();
}

std::string StreamText(double value) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    // Default stream precision keeps six significant digits, so 0.25 stays 0.25 but 1234567
    // becomes 1.23457e+06.
    text << value;
    return text.str();
}

std::string InvalidLimitsMessage(double low, double high, const std::string& name) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << "Device adapter requests invalid values ( " << low << ", " << high
         << ") for property: " << name;
    return text.str();
}

namespace {
// One buffer per calling thread: two devices formatting on two host threads never see each
// other's text.
thread_local char sharedNumberText[kHostTextCapacity];
}  // namespace

// The returned text lasts only until the next IntegerToText or RealToText call on the same thread,
// which overwrites it.
const char* IntegerToText(int32_t value) {
    std::snprintf(sharedNumberText, sizeof sharedNumberText, "%ld", static_cast<long>(value));
    return sharedNumberText;
}

const char* RealToText(double value) {
    const std::string text = dev::FixedText(value, 2);
    std::snprintf(sharedNumberText, sizeof sharedNumberText, "%s", text.c_str());
    return sharedNumberText;
}
