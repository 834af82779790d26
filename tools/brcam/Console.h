// Standard error as brcam writes it: whole lines only, with the module's log lines and brcam's
// own messages printed above a progress line that is redrawn below them on a terminal.
#pragma once

#include <mutex>
#include <string>

namespace brcam {

// Which log lines of the module are shown: none, the ordinary ones, or debug-only ones too.
enum class Verbosity { Quiet, Normal, Verbose };

class Console {
public:
    // `terminal`: standard error is a terminal, so a progress line may be drawn.
    Console(Verbosity verbosity, bool terminal);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    Verbosity Level() const { return verbosity; }

    // One of brcam's messages, shown at every verbosity: "brcam: message". Any thread.
    void Error(const std::string& message);
    // One log line of the module; hidden when quiet. Any thread (the sequence thread logs).
    void Log(const std::string& line);

    // Draws `done` of `total` (total 0: no bar, only the note) on a terminal unless quiet.
    void Progress(double done, double total, const std::string& note);
    // Leaves the progress line where it is and moves on to a fresh line.
    void EndProgress();

private:
    // Prints `text` (whole lines) above the progress line. Called with `mutex` held.
    void Above(const std::string& text);

    const Verbosity verbosity;
    const bool progressShown;
    std::mutex mutex;          // guards the fields below and every write to standard error
    std::string progressLine;  // what is drawn now; empty when nothing is
};

}  // namespace brcam
