// The progress bar.
#include "tools/brcam/ProgressBar.h"

#include <algorithm>
#include <cstdio>

namespace brcam {

namespace {
// Draws one line of text on standard error and redraws it in place; finishing, also done on
// destruction, ends that line once, and only if something was drawn.
constexpr int kBarWidth = 30;
}

ProgressBar::ProgressBar(bool enabled) : enabled(enabled) {}

ProgressBar::~ProgressBar() { Finish(); }

void ProgressBar::Show(double done, double total, const std::string& note) {
    if (!enabled) return;
    std::string bar;
    if (total > 0) {
        const double fraction = std::clamp(done / total, 0.0, 1.0);
        // The cast rounds down: 15 of 60 gives 7.5, so 7 cells.
        const int filled = static_cast<int>(fraction * kBarWidth);
        bar = "[" + std::string(static_cast<std::size_t>(filled), '#') +
              std::string(static_cast<std::size_t>(kBarWidth - filled), '.') + "] ";
    }
    // The escape erases what a longer earlier text left behind.
    std::fprintf(stderr, "\r%s%s\033[K", bar.c_str(), note.c_str());
    std::fflush(stderr);
    drawn = true;
}

void ProgressBar::Finish() {
    if (drawn) {
        std::fputc('\n', stderr);
        drawn = false;
    }
}

}  // namespace brcam
