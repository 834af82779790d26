// How the stand-in host words names, numbers and lists in its messages, for every front end.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace standin {

// The name of `names` closest to `wanted`, ignoring case: the same letters, a name that starts
// with `wanted`, or one a few edits away. Empty when none is close enough to suggest.
std::string ClosestName(const std::string& wanted, const std::vector<std::string>& names);

// A number as a person writes it: no trailing zeros, whole numbers up to ten digits in full.
std::string Number(double value);
// `value` with exactly `decimals` decimals.
std::string Fixed(double value, int decimals);
// The whole of `text` as a decimal number: an optional sign, digits with '.', an optional
// exponent, or "inf" or "nan"; nothing for anything else (white space, a comma, text after the
// number, a number beyond the range of a double). These functions write and read numbers with
// '.' whatever locale the process has set (a Python script may set one with a decimal comma).
std::optional<double> ParseNumber(const std::string& text);
// `text` with the ASCII letters A to Z in lower case, whatever the locale (in a Turkish one 'I'
// would not become 'i').
std::string AsciiLower(std::string text);
// "a, b, c".
std::string Join(const std::vector<std::string>& parts);

}  // namespace standin
