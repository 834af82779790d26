// A one-line progress bar on standard error, drawn only when that is a terminal.
#pragma once

#include <string>

namespace brcam {

class ProgressBar {
public:
    explicit ProgressBar(bool enabled);
    ~ProgressBar();

    // `done` of `total` (total 0: no bar, only the text) with a short note after it.
    void Show(double done, double total, const std::string& note);
    // Ends the line, so that what follows starts on a fresh one.
    void Finish();

private:
    bool enabled;
    bool drawn = false;
};

}  // namespace brcam
