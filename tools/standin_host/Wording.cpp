// Wording of names, numbers and lists.
#include "tools/standin_host/Wording.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>
#include <sstream>

namespace standin {

namespace {

std::string Lower(std::string text) {
    // std::tolower takes only unsigned char values or EOF, so a negative char must be cast first.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Edits (insertions, deletions, substitutions) that turn `a` into `b`.
std::size_t EditDistance(const std::string& a, const std::string& b) {
    // Before pass i, row[j] holds the edits from the first i - 1 letters of `a` to the first j of
    // `b`, so one row replaces the full table.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // Kept before the overwrite, because the next column needs it as its diagonal.
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

std::string ClosestName(const std::string& wanted, const std::vector<std::string>& names) {
    const std::string key = Lower(wanted);
    // A third of the letters may be wrong, at least one.
    const std::size_t allowed = std::max<std::size_t>(1, key.size() / 3);
    std::string best;
    std::size_t bestScore = std::numeric_limits<std::size_t>::max();
    for (const std::string& name : names) {
        const std::string candidate = Lower(name);
        std::size_t score = 0;
        if (candidate == key) {
            score = 0;
        } else if (key.size() >= 3 && candidate.rfind(key, 0) == 0) {
            // Ranks after an exact match (0) but ahead of every edit match, which scores at least
            // 2.
            score = 1;
        } else {
            const std::size_t distance = EditDistance(key, candidate);
            // A six-letter key allows two edits, a two-letter key one.
            if (distance > allowed) continue;
            score = 1 + distance;
        }
        // Strictly less, so the earliest name wins a tie.
        if (score < bestScore) {
            best = name;
            bestScore = score;
        }
    }
    return best;
}

std::string Number(double value) {
    std::ostringstream text;
    // Counts significant digits, not decimals: 12345678901 becomes 1.23456789e+10.
    text.precision(10);
    text << value;
    return text.str();
}

std::string Fixed(double value, int decimals) {
    char text[64];
    // Output beyond 63 characters is cut to fit the buffer.
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string Join(const std::vector<std::string>& parts) {
    std::string joined;
    // Tests the text so far, so empty leading parts add no separator.
    for (const std::string& part : parts) joined += (joined.empty() ? "" : ", ") + part;
    return joined;
}

}  // namespace standin
