// The results of a conformance run.
#include "tools/conformance/CheckReport.h"

#include <algorithm>

#include "tools/standin_host/Wording.h"

namespace conformance {

// Puts a run's outcomes into words and totals, counting from the stored results at each call so
// that the totals always match the list.
const char* OutcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::Ok:
            return "ok";
        case Outcome::Failed:
            return "failed";
        case Outcome::Skipped:
            return "skipped";
    }
    // Reached only by a value outside the enumerators.
    return "?";
}

std::size_t CheckReport::Count(Outcome outcome) const {
    return static_cast<std::size_t>(
        std::count_if(checks.begin(), checks.end(),
                      [outcome](const CheckResult& check) { return check.outcome == outcome; }));
}

std::string CheckReport::Summary() const {
    // Each result has one outcome, so the three counts add up to the total, also after an
    // interruption.
    return std::to_string(checks.size()) + " checks: " + std::to_string(Count(Outcome::Ok)) +
           " ok, " + std::to_string(Count(Outcome::Failed)) + " failed, " +
           std::to_string(Count(Outcome::Skipped)) + " skipped in " + standin::Fixed(seconds, 1) +
           " s" + (interrupted ? " (interrupted)" : "");
}

}  // namespace conformance
