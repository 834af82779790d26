// Wording of names, numbers and lists.
#include "tools/standin_host/Wording.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <locale>
#include <sstream>

namespace standin {

std::string AsciiLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

namespace {

// Edits (insertions, deletions, substitutions) that turn `a` into `b`.
std::size_t EditDistance(const std::string& a, const std::string& b) {
    // One row of the distance table is enough: after pass i, row[j] is the distance from the first
    // i letters of a to the first j of b.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // Saved before it is overwritten, as the next column needs the previous row's value as
            // its diagonal.
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

std::string ClosestName(const std::string& wanted, const std::vector<std::string>& names) {
    const std::string key = AsciiLower(wanted);
    // A third of the letters may be wrong, at least one.
    const std::size_t allowed = std::max<std::size_t>(1, key.size() / 3);
    std::string best;
    std::size_t bestScore = std::numeric_limits<std::size_t>::max();
    for (const std::string& name : names) {
        const std::string candidate = AsciiLower(name);
        std::size_t score = 0;
        if (candidate == key) {
            // Shorter beginnings would match too many names, so they must pass the edit distance
            // instead.
            score = 0;
        } else if (key.size() >= 3 && candidate.rfind(key, 0) == 0) {
            score = 1;
        } else {
            const std::size_t distance = EditDistance(key, candidate);
            if (distance > allowed) continue;
            // The names differ here, so the distance is at least 1 and the score at least 2: an
            // exact match beats a prefix, and a prefix beats edits.
            score = 1 + distance;
        }
        // Strictly less, so the earliest name in the list wins a tie.
        if (score < bestScore) {
            best = name;
            bestScore = score;
        }
    }
    return best;
}

std::string Number(double value) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    // Ten significant digits hide binary rounding: 0.1 + 0.2 is written 0.3. An eleven-digit whole
    // number turns to exponent form.
    text.precision(10);
    text << value;
    return text.str();
}

std::string Fixed(double value, int decimals) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text.setf(std::ios::fixed, std::ios::floatfield);
    text.precision(std::max(decimals, 0));
    text << value;
    return text.str();
}

std::optional<double> ParseNumber(const std::string& text) {
    const char* first = text.data();
    const char* last = first + text.size();
    // from_chars reads no '+' and reads a number after a '-' itself.
    const bool plus = first != last && *first == '+';
    if (plus) ++first;
    // Without this, "+-5" would be read as -5 once the plus is stepped over.
    if (plus && first != last && *first == '-') return std::nullopt;
    double value = 0;
    const std::from_chars_result read = std::from_chars(first, last, value);
    // from_chars stops at the first character it cannot use, so "5 ms" parses but leaves the end
    // unreached; empty text and overflow come back as errors.
    if (read.ec != std::errc() || read.ptr != last) return std::nullopt;
    return value;
}

std::string Join(const std::vector<std::string>& parts) {
    std::string joined;
    for (const std::string& part : parts) joined += (joined.empty() ? "" : ", ") + part;
    return joined;
}

}  // namespace standin
