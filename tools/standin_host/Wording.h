// How the stand-in host words names, numbers and lists in its messages, for every front end.
#pragma once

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
// "a, b, c".
std::string Join(const std::vector<std::string>& parts);

}  // namespace standin
