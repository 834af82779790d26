// Standard error with a progress line.
#include "tools/brcam/Console.h"

#include <algorithm>
#include <cstdio>

namespace brcam {

namespace {

// Keeps messages and a progress line from overwriting each other on standard error. Progress
// stores the text it draws in progressLine; Above erases that text, prints the message and draws
// it again, and EndProgress empties it so that later messages print plainly. One mutex covers the
// stored text and the writes.
constexpr int kBarWidth = 30;
// Return to the start of the line and erase it.
constexpr const char* kEraseLine = "\r\033[K";

}  // namespace

Console::Console(Verbosity verbosity, bool terminal)
    : verbosity(verbosity), progressShown(terminal && verbosity != Verbosity::Quiet) {}

Console::~Console() { EndProgress(); }

void Console::Above(const std::string& text) {
    if (!progressLine.empty()) std::fputs(kEraseLine, stderr);
    std::fputs(text.c_str(), stderr);
    // The empty test comes first because back() on an empty string is undefined.
    if (text.empty() || text.back() != '\n') std::fputc('\n', stderr);
    if (!progressLine.empty()) std::fputs(progressLine.c_str(), stderr);
    std::fflush(stderr);
}

void Console::Error(const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex);
    Above("brcam: " + message);
}

void Console::Log(const std::string& line) {
    if (verbosity == Verbosity::Quiet) return;
    std::lock_guard<std::mutex> lock(mutex);
    Above(line);
}

void Console::Progress(double done, double total, const std::string& note) {
    if (!progressShown) return;
    std::string bar;
    if (total > 0) {
        // The clamp keeps both repeat counts below from going negative, which would turn into huge
        // sizes. The cast truncates: 1 of 4 gives 7.5, so 7 '#' and 23 dots.
        const double fraction = std::clamp(done / total, 0.0, 1.0);
        const int filled = static_cast<int>(fraction * kBarWidth);
        bar = "[" + std::string(static_cast<std::size_t>(filled), '#') +
              std::string(static_cast<std::size_t>(kBarWidth - filled), '.') + "] ";
    }
    std::lock_guard<std::mutex> lock(mutex);
    progressLine = bar + note;
    // Drawn over the previous one, then the rest of a longer previous line erased.
    std::fprintf(stderr, "\r%s\033[K", progressLine.c_str());
    std::fflush(stderr);
}

void Console::EndProgress() {
    std::lock_guard<std::mutex> lock(mutex);
    if (progressLine.empty()) return;
    std::fputc('\n', stderr);
    std::fflush(stderr);
    progressLine.clear();
}

}  // namespace brcam
