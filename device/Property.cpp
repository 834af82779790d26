// Property values: conversions between text, integer and real values, limits, allowed values.
#include "device/Property.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace dev {

namespace {

// The cast to long matches "%ld" on platforms where int32_t is an int. The longest result,
// "-2147483648", is 11 characters and fits the buffer easily.
std::string FormatInteger(int32_t n) {
    char text[kNumberTextBuffer];
    std::snprintf(text, sizeof text, "%ld", static_cast<long>(n));
    return text;
}

}  // namespace

// Both limits are tested in 64 bits before the cast, so 3000000000 gives 2147483647 instead of
// wrapping to a negative number.
int32_t SaturatedInt32(long long n) {
    if (n > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (n < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(n);
}

int32_t TruncatedInt32(double x) {
    // NaN fails every comparison below, so without this test it would reach the cast, where
    // converting it is undefined behaviour.
    if (std::isnan(x)) return 0;
    if (x >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (x <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(x);  // truncates toward zero
}

int32_t ParseInteger(const char* text) {
    // Parsing stops at the first character that is no digit: "12.7" gives 12, and "abc" gives 0
    // with no error reported.
    if (!text) return 0;
    // strtoll saturates at the 64-bit limits instead of overflowing as atol may.
    return SaturatedInt32(std::strtoll(text, nullptr, 10));
}

double ParseReal(const char* text) {
    if (!text) return 0.0;
    // from_chars reads the number as the "C" locale does; the white space and the sign before
    // it are read here, as atof reads them.
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    if (*text == '-' || *text == '+') return 0.0;
    double value = 0.0;
    const char* end = text + std::strlen(text);
    const std::from_chars_result read = std::from_chars(text, end, value);
    if (read.ec == std::errc::invalid_argument) return 0.0;
    if (read.ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: an infinity, or zero for a negative exponent.
        const char* exponent =
            std::find_if(text, read.ptr, [](char c) { return c == 'e' || c == 'E'; });
        const bool tiny = exponent != read.ptr && exponent[1] == '-';
        value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    }
    return negative ? -value : value;
}

std::string FixedText(double x, int decimals) {
    // The longest double has 309 digits before the point.
    std::string text(320 + static_cast<std::size_t>(std::max(decimals, 0)), '\0');
    const std::to_chars_result written = std::to_chars(
        &text[0], &text[0] + text.size(), x, std::chars_format::fixed, std::max(decimals, 0));
    text.resize(static_cast<std::size_t>(written.ptr - text.data()));
    return text;
}

std::string SignificantText(double x, int digits) {
    char text[kNumberTextBuffer];
    const std::to_chars_result written =
        std::to_chars(text, text + sizeof text, x, std::chars_format::general, std::max(digits, 1));
    return std::string(text, written.ptr);
}

// ---- Property

bool Property::HasRange() const { return hasRange; }
double Property::RangeLow() const { return hasRange ? rangeLow : 0.0; }
double Property::RangeHigh() const { return hasRange ? rangeHigh : 0.0; }

// The limits are stored even when they are not put in force. Equal or reversed limits, or any
// allowed values, leave the property without a range, and that also ends a range in force before.
// The current value is not checked against the new limits.
bool Property::AssignRange(double low, double high) {
    rangeLow = low;
    rangeHigh = high;
    hasRange = allowedValues.empty() && low < high;
    return hasRange;
}

void Property::AssignSequenceCapacity(int32_t n) {
    sequenceCapacity = n;
    sequenceable = n != 0;
}

int32_t Property::SequenceCapacity() const { return sequenceCapacity; }
std::vector<std::string> Property::SequenceValues() const { return sequence; }

int Property::EmptySequence() {
    sequence.clear();
    return 0;
}

// The text is added before the size is compared, so with a capacity of 2 the third call returns
// kSequenceTooLarge and three texts are held. The cast keeps the comparison signed.
int Property::AppendToSequence(const char* text) {
    sequence.push_back(text ? text : "");
    return static_cast<long long>(sequence.size()) > sequenceCapacity ? kSequenceTooLarge : 0;
}

int Property::NotifySequenceLoaded() { return InvokeAction(SequenceLoaded); }

// The assignments never come through here, so a handler can store a value in the property it is
// given without being invoked again.
int Property::InvokeAction(ActionKind kind) { return action ? action->Invoke(this, kind) : 0; }

// Texts are compared, not numbers: if "1.0" is allowed on a real property, "1.0000" is refused.
bool Property::IsAllowed(const std::string& text) const {
    return allowedValues.empty() || allowedValues.count(text) != 0;
}

std::vector<std::string> Property::AllowedValues() const {
    return std::vector<std::string>(allowedValues.begin(), allowedValues.end());
}

// Both ends are inclusive. NaN fails both comparisons, so it is refused while limits are in force
// and accepted otherwise.
bool Property::WithinRange(double candidate) const {
    return !hasRange || (candidate >= rangeLow && candidate <= rangeHigh);
}

// ---- StringProperty

bool StringProperty::AssignText(const char* text) {
    value = text ? text : "";
    return true;
}

bool StringProperty::AssignInteger(int32_t n) {
    value = FormatInteger(n);
    return true;
}

bool StringProperty::AssignReal(double x) {
    value = SignificantText(x, 2);
    return true;
}

bool StringProperty::ReadText(std::string& text) const {
    text = value;
    return true;
}

bool StringProperty::ReadInteger(int32_t& n) const {
    n = ParseInteger(value.c_str());
    return true;
}

bool StringProperty::ReadReal(double& x) const {
    x = ParseReal(value.c_str());
    return true;
}

bool StringProperty::AssignRange(double /*low*/, double /*high*/) { return false; }

// ---- FloatProperty

double FloatProperty::Rounded(double x) const {
    // With the scale of 10000, 1.23456 becomes 12345.6, then 12346, and returns as 1.2346.
    // Negative values take the ceil branch, so -1.23456 mirrors this as -1.2346.
    double v = x * scale;
    v = x >= 0 ? std::floor(v + 0.5) : std::ceil(v - 0.5);
    return v / scale;
}

bool FloatProperty::Store(double x) {
    // Rounding comes before the range check, so with an upper limit of 1 the input 1.00004 is
    // accepted and stored as 1.
    const double candidate = Rounded(x);
    if (!WithinRange(candidate)) return false;
    value = candidate;
    return true;
}

bool FloatProperty::AssignText(const char* text) { return Store(ParseReal(text)); }
bool FloatProperty::AssignInteger(int32_t n) { return Store(static_cast<double>(n)); }
bool FloatProperty::AssignReal(double x) { return Store(x); }

bool FloatProperty::ReadText(std::string& text) const {
    text = FixedText(value, decimals);
    // Cut to the property text buffer, as every number text is.
    if (text.size() > kNumberTextBuffer - 1) text.resize(kNumberTextBuffer - 1);
    return true;
}

bool FloatProperty::ReadInteger(int32_t& n) const {
    n = TruncatedInt32(value);
    return true;
}

bool FloatProperty::ReadReal(double& x) const {
    x = value;
    return true;
}

bool FloatProperty::AssignRange(double low, double high) {
    // Limits of 0.00001 and 0.99999 become 0.0001 and 0.9999. Limits closer together than one step
    // can cross: 0.00001 and 0.00009 become 0.0001 and 0, and no range comes into force.
    rangeHigh = std::floor(high * scale) / scale;
    rangeLow = std::ceil(low * scale) / scale;
    hasRange = allowedValues.empty() && rangeLow < rangeHigh;
    return hasRange;
}

// ---- IntegerProperty

bool IntegerProperty::Store(int32_t n) {
    // A double holds every 32-bit integer exactly, so the comparison with the limits loses
    // nothing.
    if (!WithinRange(static_cast<double>(n))) return false;
    value = n;
    return true;
}

bool IntegerProperty::AssignText(const char* text) { return Store(ParseInteger(text)); }
bool IntegerProperty::AssignInteger(int32_t n) { return Store(n); }
bool IntegerProperty::AssignReal(double x) { return Store(TruncatedInt32(x)); }

bool IntegerProperty::ReadText(std::string& text) const {
    text = FormatInteger(value);
    return true;
}

bool IntegerProperty::ReadInteger(int32_t& n) const {
    n = value;
    return true;
}

bool IntegerProperty::ReadReal(double& x) const {
    x = static_cast<double>(value);
    return true;
}

std::unique_ptr<Property> MakeProperty(PropertyType type) {
    switch (type) {
        case String:
            return std::make_unique<StringProperty>();
        case Float:
            return std::make_unique<FloatProperty>();
        case Integer:
            return std::make_unique<IntegerProperty>();
    }
    // The enum has int as its fixed underlying type, so it can carry a code such as 7 that matches
    // no case. Define turns this null into kInvalidPropertyType.
    return nullptr;
}

}  // namespace dev
